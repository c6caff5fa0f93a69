// The texts the main window shows for a target: title, description, the
// three-line file panel, the status line, the path box and the Start caption.
// Everything goes to the window through SetDialogItemText on mainWindow.
#pragma once
#include <stdint.h>

#include "package/byte_string.h"
#include "package/package_model.h"

// A name whose first and last byte are both '"': a description of the
// target rather than a file name. Empty is not quoted; one '"' is.
bool IsQuotedName(const char* name, int32_t length);

void SetStatusText(const char* text);
// The title, description, information panel and status line for
// package.targets[index].
void ShowTargetInfo(const PatchPackage& package, uint8_t index);
void SetStartCaption(const char* text);
// The name, or the placeholder for a quoted name.
void SetTargetPathBox(const char* name, int32_t length);
