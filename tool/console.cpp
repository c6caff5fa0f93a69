/*
 * Prints the tool's messages, each prefixed "quillbrand: ". Tell writes to standard output and
 * Warn and Error to standard error, and a verbosity below zero silences Tell and Warn but never
 * Error. Complain prints and returns the code it is given, while RunCommand turns an out-of-memory
 * exception into ExitCheckFailed. TerminalProgress rewrites one progress line on standard error,
 * forwards entry events to an optional overlay layer, and arms interrupt stopping when the
 * checksum or patch phase starts.
 */
#include "tool/console.h"

#include <cstdio>
#include <new>

#include "engine/patch_engine.h"
#include "tool/messages.h"
#include "tool/tool_system.h"

namespace {
int verbosity = 0;
}  // namespace

void SetVerbosity(int level) { verbosity = level; }
int Verbosity() { return verbosity; }

int Complain(int code, const std::string& message) {
  PrintError("quillbrand: " + message + "\n");
  return code;
}
int Fail(const std::string& message) { return Complain(ExitBadInput, message); }

int RunCommand(const std::function<int()>& command) {
  try {
    return command();
  } catch (const std::bad_alloc&) {
    return Complain(ExitCheckFailed, Say(Message::OutOfMemory));
  }
}

void Tell(const std::string& message) {
  if (verbosity >= 0) PrintOut("quillbrand: " + message + "\n");
}

void Warn(const std::string& message) {
  if (verbosity >= 0) PrintError("quillbrand: " + message + "\n");
}
void Error(const std::string& message) { PrintError("quillbrand: " + message + "\n"); }

// Whether to draw is fixed here, so later verbosity changes do not affect this object.
TerminalProgress::TerminalProgress(volatile int* stop, OverlayLayer* layer)
    : draw_(verbosity >= 0 && StandardErrorIsTerminal()), stop_(stop), layer_(layer) {}

// Ctrl+C from the first read on stops the run, which then removes what it made.
void TerminalProgress::ChecksumStarted() {
  phase_ = Say(Message::ChecksumPhase);
  if (stop_) StopWhenInterrupted(stop_);
}

void TerminalProgress::ChecksumBlock(int32_t done, int32_t total) { Draw(ProgressPercent(done, total)); }

void TerminalProgress::PatchStarted() {
  phase_.clear();
  if (stop_) StopWhenInterrupted(stop_);
}

void TerminalProgress::EntryWrote(int32_t index, int64_t at, int32_t counted) {
  if (layer_) layer_->EntryWrote(index, at, counted);
}

void TerminalProgress::EntryCut(int32_t index) {
  if (layer_) layer_->EntryCut(index);
}

// A zero percent is not drawn.
void TerminalProgress::SearchPercent(int32_t percent) {
  if (percent != 0) Draw(percent);
}

void TerminalProgress::Phase(const std::string& phase, int percent) {
  phase_ = phase;
  Draw(percent);
}

void TerminalProgress::Clear() {
  // Sixty spaces cover a drawn line, which is a phase padded to 40 columns plus five for the
  // figure.
  if (drawn_) PrintError("\r" + std::string(60, ' ') + "\r");
  drawn_ = false;
}

// Redrawn at most ten times a second.
void TerminalProgress::Draw(int percent) {
  if (!draw_) return;
  double at = NowSeconds();
  if (at - last_ < 0.1) return;
  last_ = at;
  char figure[16];
  std::snprintf(figure, sizeof figure, " %3d%%", percent > 100 ? 100 : percent);
  // A phase such as "Checking" (8 characters) gets 32 spaces, then " NNN%". Values over 100 show
  // as 100.
  PrintError("\r" + phase_ + std::string(phase_.size() < 40 ? 40 - phase_.size() : 0, ' ') + figure);
  drawn_ = true;
}
