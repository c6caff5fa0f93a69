// The About window: dialog template 101, owned by the main window.
#pragma once
#include <stdint.h>

#include "package/package_model.h"
#include "platform/window.h"

// Runs the About window over the package's About text and links.
void ShowAbout(const PatchPackage& package);
intptr_t AboutDialogProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
void InitAboutWindow(WindowHandle window);
void OpenLink(const char* target);
