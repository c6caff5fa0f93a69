// The tool's commands, a file each: main parses the command line and runs
// one. Each returns the exit code (see apply_report.h and tool_system.h).
#pragma once
#include <string>
#include <vector>

int Build(const std::string& description, const std::string& output, const std::string& runtime, bool force);

struct DiffOptions {
  // The texts a derived package shows; empty ones get defaults.
  std::string caption, title, description, about, name;
  bool portable = false;           // entries that find their place by content
  std::vector<std::string> also;   // other builds every portable entry must be found in once
};
int Diff(const std::string& originalPath, const std::string& patchedPath, const std::string& output,
         const std::string& buildOutput, const std::string& runtime, const DiffOptions& options);

// format: "text", "json" or "toml".
int Inspect(const std::string& program, const std::string& format);

// What a dry run found the entries would make of the target: the bytes of
// each changed range and of each range written past the old end (the rest
// of any growth is zeros), in order, and the sizes before and after.
struct DryRunChanges {
  std::vector<int64_t> starts;
  std::vector<std::string> bytes;
  int64_t sizeBefore = 0, sizeAfter = 0;
};

// given: --target, or -1. partial: a target placed by content is patched
// with the entries that are found even when others are not. changes, for a
// dry run on one file: filled when the target would change.
int Apply(const std::string& program, const std::string& targetPath, int given, bool noBackup, bool requireBackup,
          bool dryRun, bool partial, DryRunChanges* changes = nullptr);

// TARGET.bak back over TARGET (or over every target's file of a folder).
int Restore(const std::string& targetPath, const std::string& program, int given, bool force);

// Puts back what an interrupted apply left, and nothing more.
int Recover(const std::string& path);

// What an interrupted folder apply left, put back; says what it did unless
// quiet. Apply runs it first.
int RecoverFolder(const std::string& folder, bool quiet);
// The same for one file: its journal put back.
int RecoverFile(const std::string& path, bool quiet);
