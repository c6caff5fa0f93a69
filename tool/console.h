// How the tool talks to its user: every line it prints, at the verbosity
// -q and -v set, and the progress it draws on the terminal.
#pragma once
#include <stdint.h>

#include <functional>
#include <string>

#include "tool/apply_report.h"
#include "workflow/target_patch.h"

// -1 with -q (only errors), 1 with -v (more), else 0.
void SetVerbosity(int level);
int Verbosity();

// "quillbrand: message" on standard output, unless -q.
void Tell(const std::string& message);
// A warning on standard error: -q silences it.
void Warn(const std::string& message);
// An error on standard error: always shown.
void Error(const std::string& message);
// The error, and code to exit with.
int Complain(int code, const std::string& message);
// The error of bad input: ExitBadInput.
int Fail(const std::string& message);
// Runs a command and returns its exit code. Out of memory, it stops like
// any other failure: what it made goes as it unwinds (a journal stays, for
// the next run to put back), and it says so.
int RunCommand(const std::function<int()>& command);

// Progress on the terminal only: the phase and a percentage, redrawn at
// most ten times a second, and wiped when the work ends.
class TerminalProgress : public TargetRunProgress {
 public:
  // stop, when given, is watched from the run's first read on: an
  // interruption stops the run, which removes what it made or puts the
  // file back. layer, when given, hears what each entry writes.
  explicit TerminalProgress(volatile int* stop = nullptr, OverlayLayer* layer = nullptr);
  ~TerminalProgress() { Clear(); }
  void ChecksumStarted() override;
  void ChecksumBlock(int32_t done, int32_t total) override;
  void PatchStarted() override;
  void EntryWrote(int32_t index, int64_t at, int32_t counted) override;
  void EntryCut(int32_t index) override;
  void SearchPercent(int32_t percent) override;
  // A phase of the tool's own, as the diff's.
  void Phase(const std::string& phase, int percent);
  // Wipes the line drawn.
  void Clear();

 private:
  void Draw(int percent);
  bool draw_;
  volatile int* stop_;
  OverlayLayer* layer_;
  bool drawn_ = false;
  double last_ = 0;
  std::string phase_;
};
