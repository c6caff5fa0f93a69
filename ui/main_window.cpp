/*
 * Runs the main dialog modally over a DialogSession kept in a file-level pointer, which
 * RunMainWindow must set before the dialog starts because the procedure reads it on every message.
 * WM_INITDIALOG fills the window from the package's current step. WM_COMMAND sends Start, Cancel,
 * About and Browse to their handlers. Browse and dropped files only write the path box, and Start
 * reads the path from that box. BuildFilterList turns a '|'-separated filter into the
 * zero-separated list the open-file dialog takes.
 */
#include "ui/main_window.h"

#include <string.h>

#include "package/payload_reader.h"
#include "ui/about_window.h"
#include "ui/progress_bar.h"
#include "workflow/fixed_texts.h"
#include "ui/start_action.h"
#include "ui/target_info.h"
#include "ui/resource.h"
#include "platform/string_table.h"

// Checked at compile time, so the resource script and the payload reader cannot name different
// strings.
static_assert(IDS_PAYLOAD_MARKER == PayloadMarkerStringId, "the resource script and the reader name one string");

// The session of the one main window; the dialog manager's procedure has no
// other way to reach it.
static DialogSession* session;

void RunMainWindow(DialogSession& run) {
  session = &run;
  RunModalDialog(IDD_MAIN, nullptr, MainDialogProc);
}

intptr_t MainDialogProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t) {
  switch (message) {
    case WM_CLOSE_:
      EndDialogWindow(window, 0);
      return 1;
    case WM_INITDIALOG_:
      InitMainWindow(window);
      return 1;  // the dialog manager then focuses the first tab stop, Start
    case WM_COMMAND_:
      // The low word is the control id. The notification code in the high word is masked off here,
      // unlike in the About window.
      switch (wParam & 0xFFFF) {
        case IDC_START: StartAction(*session->package, session->step, ProgressBarSink()); return 1;
        // Cancel ends the dialog with 2; closing the window ends it with 0.
        case IDC_CANCEL: EndDialogWindow(window, 2); return 1;
        case IDC_ABOUT: ShowAbout(*session->package); return 1;
        case IDC_BROWSE: BrowseForTarget(session->package->targets[session->step]); return 1;
        default: return 0;
      }
    case WM_DROPFILES_:
      OnDropFiles(window, reinterpret_cast<DropHandle>(wParam));
      return 1;
    default:
      return 0;
  }
}

void InitMainWindow(WindowHandle window) {
  mainWindow = window;  // first: everything below reaches the window through it
  SendWindowMessage(mainWindow, WM_SETICON_, ICON_BIG_, intptr_t(LoadProgramIcon("MAINICON")));
  const PatchPackage& package = *session->package;
  SetWindowCaption(mainWindow, package.windowCaption.bytes);
  ShowTargetInfo(package, session->step);
  if (package.targetCount > 1) SetStartCaption(NextStepCaption);
  const ByteString& commandLinePath = session->commandLinePath;
  // A path from the command line wins over the target's file name.
  if (commandLinePath.length > 0) {
    SetTargetPathBox(commandLinePath.bytes, commandLinePath.length);
  } else {
    const ShortText& name = package.targets[session->step].fileName;
    SetTargetPathBox(name.bytes, name.length);
  }
  SendWindowMessage(GetDialogItem(mainWindow, IDC_BACKUP_BOX), BM_SETCHECK_, BST_CHECKED_, 0);
  InitProgressBar();
}

void BrowseForTarget(const TargetRecord& target) {
  const char* initialName = IsQuotedName(target.fileName.bytes, target.fileName.length) ? "" : target.fileName.bytes;
  ByteString path;
  RunOpenFileDialog(mainWindow, initialName, target.fileFilter.bytes, target.fileFilter.length, "", BrowseTitle, path);
  if (path.length > 0) SetDialogItemText(mainWindow, IDC_PATH_BOX, path.bytes);
}

void RunOpenFileDialog(WindowHandle owner, const char* initialName, const char* filter, int32_t filterLength,
                       const char* initialDir, const char* title, ByteString& path) {
  // Room for 257 filter bytes plus the two closing zeros.
  char list[257 + 2];
  bool hasList = BuildFilterList(filter, filterLength, list);
  char file[262] = {0};
  size_t nameLength = strlen(initialName);
  // At most 260 bytes are copied into 262, so the name always stays zero-terminated.
  memcpy(file, initialName, nameLength < 260 ? nameLength : 260);
  ClearBytes(path);
  if (ShowOpenFileDialog(owner, file, hasList ? list : nullptr, initialDir, title)) {
    // Forces termination before the text is copied, whatever the dialog wrote.
    file[261] = 0;
    AppendText(path, file);
  }
}

bool BuildFilterList(const char* filter, int32_t filterLength, char* list) {
  if (filterLength <= 0) return false;
  int32_t length = 0;
  while (length < filterLength && filter[length] != 0) length++;
  for (int32_t i = 0; i < length; i++) list[i] = filter[i] == '|' ? 0 : filter[i];
  list[length] = 0;
  list[length + 1] = 0;  // the empty string that ends the list
  return true;
}

void OnDropFiles(WindowHandle window, DropHandle drop) {
  // Asking with a null buffer returns the first file's length without its terminator. Names of 255
  // or more characters leave the box unchanged, and only the first dropped file is used.
  uint32_t length = QueryDroppedFile(drop, 0, nullptr, 0);
  if (length < 255) {
    char name[256] = {0};
    QueryDroppedFile(drop, 0, name, length + 1);
    SetDialogItemText(window, IDC_PATH_BOX, name);
    BringWindowToFront(window);
  }
  FinishDrop(drop);  // the shell's drop memory is ours to release, on both paths
}
