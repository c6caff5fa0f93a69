// The page's core: the tool's own commands, run in the page's worker on
// the files the user gave (mounted read-only, read a slice at a time as the
// engine asks) and on files in memory. Each call returns its exit code or
// text; what the command says goes to the worker's output, line by line.
#include <emscripten.h>
#include <stdlib.h>
#include <string.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tool/commands.h"
#include "tool/console.h"
#include "tool/patch_program.h"

namespace {

// The last apply's changes, kept for the page to build the patched file.
DryRunChanges lastChanges;

char* CopyForPage(const std::string& text) {
  char* copy = static_cast<char*>(malloc(text.size() + 1));
  memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

extern "C" {

// The package of a patch program as the tool's inspect --json gives it;
// {"error": ...} when it cannot be read. The page frees the text.
EMSCRIPTEN_KEEPALIVE char* qb_inspect(const char* program) {
  ProgramPackage package;
  InspectedProgram result;
  std::string error;
  if (!InspectProgram(program, package, result, error)) return CopyForPage(nlohmann::json({{"error", error}}).dump());
  return CopyForPage(InspectionJson(program, result));
}

// The tool's inspect in the given format ("text", "json", "toml"): its
// exit code; the text comes on the output.
EMSCRIPTEN_KEEPALIVE int qb_inspect_as(const char* program, const char* format) {
  return RunCommand([&] { return Inspect(program, format); });
}

// The tool's apply --dry-run of program's target given (-1: the one the
// file's name tells) on the file at target, which is never written. The
// changes it finds stay for qb_change_*.
EMSCRIPTEN_KEEPALIVE int qb_apply(const char* program, const char* target, int given, int partial) {
  lastChanges = DryRunChanges();
  return RunCommand([&] { return Apply(program, target, given, true, false, true, partial != 0, &lastChanges); });
}

EMSCRIPTEN_KEEPALIVE int qb_change_count() { return int(lastChanges.starts.size()); }
EMSCRIPTEN_KEEPALIVE double qb_change_start(int index) { return double(lastChanges.starts[size_t(index)]); }
EMSCRIPTEN_KEEPALIVE int qb_change_length(int index) { return int(lastChanges.bytes[size_t(index)].size()); }
EMSCRIPTEN_KEEPALIVE const char* qb_change_bytes(int index) { return lastChanges.bytes[size_t(index)].data(); }
EMSCRIPTEN_KEEPALIVE double qb_size_before() { return double(lastChanges.sizeBefore); }
EMSCRIPTEN_KEEPALIVE double qb_size_after() { return double(lastChanges.sizeAfter); }

// The tool's diff of two files into a package description (TOML) at
// output, and with a runtime given, the patch program at program too.
EMSCRIPTEN_KEEPALIVE int qb_diff(const char* original, const char* patched, const char* output, const char* program,
                                 const char* runtime, const char* caption, const char* title,
                                 const char* description, const char* about, int portable) {
  DiffOptions options;
  options.caption = caption;
  options.title = title;
  options.description = description;
  options.about = about;
  options.portable = portable != 0;
  return RunCommand([&] { return Diff(original, patched, output, program, runtime, options); });
}

// The tool's build of a package description into a patch program.
EMSCRIPTEN_KEEPALIVE int qb_build(const char* description, const char* output, const char* runtime) {
  return RunCommand([&] { return Build(description, output, runtime, false); });
}

EMSCRIPTEN_KEEPALIVE void qb_set_verbosity(int level) { SetVerbosity(level); }

}  // extern "C"
