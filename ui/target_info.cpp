/*
 * Fills the main window's controls for one target of a package: the title and description, a
 * three-line file panel (name, size, date), the status line with its step counter, and the path
 * box. Each text is built up in a ByteString from the fixed texts and then handed to
 * SetDialogItemText on mainWindow. A quoted name is shown without its quotes in the panel and
 * replaced by the placeholder in the path box.
 */
#include "ui/target_info.h"

#include "platform/window.h"
#include "workflow/fixed_texts.h"
#include "ui/control_ids.h"

bool IsQuotedName(const char* name, int32_t length) {
  return length > 0 && name[0] == '"' && name[length - 1] == '"';
}

void SetStatusText(const char* text) { SetDialogItemText(mainWindow, IDC_STATUS, text); }

void SetStartCaption(const char* text) { SetDialogItemText(mainWindow, IDC_START, text); }

void ShowTargetInfo(const PatchPackage& package, uint8_t index) {
  SetDialogItemText(mainWindow, IDC_TITLE, package.titleText.bytes);
  SetDialogItemText(mainWindow, IDC_DESCRIPTION, package.descriptionText.bytes);

  const TargetRecord& target = package.targets[index];
  ByteString panel;
  ClearBytes(panel);
  AppendText(panel, FileNameLabel);
  if (IsQuotedName(target.fileName.bytes, target.fileName.length)) {
    // A name of two bytes or fewer adds nothing; a quoted name of length 5 shows the 3 bytes from
    // offset 1.
    if (target.fileName.length > 2) AppendBytes(panel, target.fileName.bytes + 1, target.fileName.length - 2);
  } else {
    AppendShortText(panel, target.fileName);
  }
  AppendText(panel, FileSizeLabel);
  if (target.checkSize != 0) {
    AppendShortText(panel, target.sizeText);
    AppendText(panel, LineBreak);
  } else {
    AppendText(panel, NoSizeLine);
  }
  AppendText(panel, FileDateLabel);
  if (target.hasDate != 0) AppendShortText(panel, target.dateText);
  else AppendText(panel, NoDate);
  SetDialogItemText(mainWindow, IDC_INFO_PANEL, panel.bytes);

  ByteString status;
  ClearBytes(status);
  AppendText(status, ReadyWord);
  // The counter shows only for more than one target; index is zero-based, so index 0 of 3 reads as
  // 1/3.
  if (package.targetCount > 1) {
    AppendText(status, StepCounterOpen);
    AppendDecimal(status, index + 1);
    AppendText(status, StepCounterSlash);
    AppendDecimal(status, package.targetCount);
    AppendText(status, StepCounterClose);
  }
  SetStatusText(status.bytes);
}

void SetTargetPathBox(const char* name, int32_t length) {
  SetDialogItemText(mainWindow, IDC_PATH_BOX, IsQuotedName(name, length) ? PathBoxPlaceholder : name);
}
