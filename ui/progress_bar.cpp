/*
 * Drives the main window's progress bar. InitProgressBar must run after mainWindow is set, because
 * it caches the bar's handle that SetProgress writes to. A file-level BarSink passes the engine's
 * checksum and search progress on to the bar.
 */
#include "ui/progress_bar.h"

#include "ui/resource.h"

WindowHandle progressBar;

void InitProgressBar() {
  progressBar = GetDialogItem(mainWindow, IDC_PROGRESS);
  SendWindowMessage(progressBar, PBM_SETRANGE32_, 0, 100);
  SendWindowMessage(progressBar, PBM_SETSTEP_, 1, 0);
}

void SetProgress(int32_t percent) { SendWindowMessage(progressBar, PBM_SETPOS_, uintptr_t(percent), 0); }

void ReportCrcProgress(int32_t done, int32_t total) {
  // A total of 0 leaves the bar unchanged.
  if (total == 0) return;
  SetProgress(ProgressPercent(done, total));
}

namespace {
class BarSink : public ProgressSink {
 public:
  void ChecksumBlock(int32_t done, int32_t total) override { ReportCrcProgress(done, total); }
  void SearchPercent(int32_t percent) override { SetProgress(percent); }
};
BarSink barSink;
}  // namespace

ProgressSink& ProgressBarSink() { return barSink; }
