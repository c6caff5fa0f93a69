#include "ui/start_action.h"

#include "platform/process.h"
#include "platform/window.h"
#include "ui/control_ids.h"
#include "workflow/fixed_texts.h"
#include "ui/target_info.h"

const uint32_t ErrorBoxStyle = 0x2010;     // MB_OK | MB_ICONHAND | MB_TASKMODAL
const uint32_t ContinueBoxStyle = 0x2134;  // MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2 | MB_TASKMODAL
const uint32_t ReportBoxStyle = 0x2040;    // MB_OK | MB_ICONASTERISK | MB_TASKMODAL

#define DIALOG_BOX_OF_ROW(status, box, startsWithPath, message, exitCode) {box, startsWithPath},
static const ResultBox resultBoxes[TargetRunStatusCount] = {TARGET_RUN_STATUS_ROWS(DIALOG_BOX_OF_ROW)};
#undef DIALOG_BOX_OF_ROW

const ResultBox& ResultBoxFor(TargetRunStatus status) { return resultBoxes[status]; }

bool ReadTargetPathBox(ByteString& path) {
  // Read with room to spare, so that a text longer than the box hands on is
  // seen as such instead of being cut to a name that may be another file's.
  char buffer[MaxPathBoxBytes + 3] = {0};
  int32_t length = GetDialogItemText(mainWindow, IDC_PATH_BOX, buffer, sizeof buffer);
  bool fits = length <= MaxPathBoxBytes;
  buffer[MaxPathBoxBytes] = 0;
  ClearBytes(path);
  AppendText(path, buffer);
  return fits;
}

bool BackupWanted() {
  WindowHandle box = GetDialogItem(mainWindow, IDC_BACKUP_BOX);
  return (SendWindowMessage(box, BM_GETCHECK_, 0, 0) & 0xFF) != 0;
}

void ShowError(const char* text) { ShowMessageBox(mainWindow, text, ErrorCaption, ErrorBoxStyle); }

bool AskContinue(const PatchPackage& package, uint8_t step) {
  if (package.targetCount <= 1 || step + 1 == package.targetCount) return false;
  return ShowMessageBox(mainWindow, ContinueQuestion, ContinueCaption, ContinueBoxStyle) == IDYES_;
}

void AdvanceTarget(const PatchPackage& package, uint8_t& step) {
  step++;
  if (step == package.targetCount) {
    EndDialogWindow(mainWindow, 0);
    return;
  }
  ShowTargetInfo(package, step);
  const ShortText& name = package.targets[step].fileName;
  SetTargetPathBox(name.bytes, name.length);
  if (step + 1 == package.targetCount) SetStartCaption(FinishCaption);
}

namespace {

// The status line and the bar through a run: the checking and patching
// texts, the ready text after each, and the bar back to 0 after the checksum.
class DialogProgress : public TargetRunProgress {
 public:
  DialogProgress(const PatchPackage& package, uint8_t step, ProgressSink& bar)
      : package_(package), step_(step), bar_(bar) {}
  void ChecksumStarted() override { SetStatusText(CheckingCrcStatus); }
  void ChecksumBlock(int32_t done, int32_t total) override { bar_.ChecksumBlock(done, total); }
  void ChecksumFinished() override {
    ShowTargetInfo(package_, step_);
    bar_.SearchPercent(0);
  }
  void PatchStarted() override { SetStatusText(PatchingStatus); }
  void SearchPercent(int32_t percent) override { bar_.SearchPercent(percent); }
  void PatchFinished() override { ShowTargetInfo(package_, step_); }

 private:
  const PatchPackage& package_;
  uint8_t step_;
  ProgressSink& bar_;
};

void ShowReport(const ByteString& path, PatchOutcome outcome) {
  ByteString report = path;
  AppendText(report, ReportFileWord);
  AppendText(report, outcome.bytesWritten != 0 || outcome.truncated ? ReportSucceeded : ReportNotPatched);
  AppendText(report, ReportPatched);
  AppendText(report, LineBreak);
  AppendText(report, ReportCountOpen);
  AppendDecimal(report, outcome.bytesWritten);
  AppendText(report, ReportCountClose);
  if (outcome.truncated) AppendText(report, ReportTruncatedLine);
  ShowMessageBox(mainWindow, report.bytes, ReportCaption, ReportBoxStyle);
}

// The box a failed run calls for. When a failed patch could not even be put
// back, the box says so and names the backup, the one way back left.
void ShowFailure(const ByteString& path, const TargetRunResult& result) {
  const ResultBox& box = ResultBoxFor(result.status);
  ByteString text;
  ClearBytes(text);
  if (box.startsWithPath) text = path;
  AppendText(text, box.complaint);
  if (result.status == PatchFailed && !result.restored) {
    AppendText(text, NotRestoredLine);
    if (result.backup == BackupMade) {
      AppendText(text, BackupNamedLine);
      AppendBytes(text, path.bytes, path.length);
      AppendText(text, BackupSuffix);
    }
  }
  ShowError(text.bytes);
}

}  // namespace

void StartAction(const PatchPackage& package, uint8_t& step, ProgressSink& bar) {
  ByteString path;
  bool fits = ReadTargetPathBox(path);
  TargetRunResult result = {};
  if (path.length == 0 || SameBytes(path, PathBoxPlaceholder)) {
    result.status = NoFileChosen;
  } else if (!fits) {
    result.status = OpenFailed;
  } else {
    TargetRunOptions options;
    options.backupWanted = BackupWanted();
    DialogProgress progress(package, step, bar);
    result = RunTargetPatch(path.bytes, package.targets[step], options, progress);
  }

  if (result.status == ChecksumFailed) FatalRuntimeError(result.error, FatalAtChecksumRead);
  if (result.status == Patched) {
    ShowReport(path, result.outcome);
    AdvanceTarget(package, step);
    return;
  }
  ShowFailure(path, result);  // after a size mismatch the file is still open meanwhile
  FinishTargetRun(result);
  if (AskContinue(package, step)) AdvanceTarget(package, step);
}
