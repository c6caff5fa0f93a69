#include "ui/about_window.h"

#include "workflow/fixed_texts.h"
#include "ui/resource.h"

// The package of the open About window, for its procedure.
static const PatchPackage* shown;

void ShowAbout(const PatchPackage& package) {
  shown = &package;
  RunModalDialog(IDD_ABOUT, mainWindow, AboutDialogProc);
}

intptr_t AboutDialogProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t) {
  if (message == WM_INITDIALOG_) {
    InitAboutWindow(window);
    return 1;
  }
  if (message != WM_COMMAND_) return 0;
  // The whole wParam: a command counts only with notification code 0. Esc
  // (command 2) and WM_CLOSE are not handled: OK and Enter close the window.
  switch (wParam) {
    case 1: EndDialogWindow(window, 0); return 1;
    case IDC_LINK1: OpenLink(shown->link1Target.bytes); return 1;
    case IDC_LINK2: OpenLink(shown->link2Target.bytes); return 1;
    default: return 0;
  }
}

static void ShowLinkButton(WindowHandle window, int32_t id, const ShortText& caption, const ShortText& target) {
  if (caption.length > 0 && target.length > 0) SetDialogItemText(window, id, caption.bytes);
  else HideWindow(GetDialogItem(window, id));
}

void InitAboutWindow(WindowHandle window) {
  ByteString text;
  ClearBytes(text);
  AppendText(text, aboutBanner);
  AppendShortText(text, shown->aboutText);
  SetDialogItemText(window, IDC_ABOUT_TEXT, text.bytes);
  ShowLinkButton(window, IDC_LINK1, shown->link1Caption, shown->link1Target);
  ShowLinkButton(window, IDC_LINK2, shown->link2Caption, shown->link2Target);
}

void OpenLink(const char* target) { OpenWithShell(target); }
