// The core every front end calls: the overlay, the journal under injected
// faults, and the target run's results for each kind of input.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/journal.h"
#include "engine/overlay_file.h"
#include "engine/patch_engine.h"
#include "package/package_model.h"
#include "tests/test_support.h"
#include "workflow/fixed_texts.h"
#include "workflow/start_action.h"
#include "workflow/target_patch.h"
#include "builder/apply_report.h"

namespace {

// ---- The overlay against a real file, operation for operation.

struct Operation {
  enum Kind { Write, SetEnd } kind;
  int64_t at;  // the position, or the new size
  std::string bytes;
};

// The ranges where two byte strings differ, over their common length.
std::vector<OverlayFile::Range> Differences(const std::string& a, const std::string& b) {
  std::vector<OverlayFile::Range> ranges;
  size_t common = std::min(a.size(), b.size());
  for (size_t k = 0; k < common; k++) {
    if (a[k] == b[k]) continue;
    size_t end = k;
    while (end < common && a[end] != b[end]) end++;
    ranges.push_back({int64_t(k), int64_t(end)});
    k = end;
  }
  return ranges;
}

std::string ReadAll(PatchFile& file) {
  int64_t size = 0;
  EXPECT_TRUE(file.Size(&size));
  std::string bytes(size_t(size), '\0');
  int32_t got = 0;
  if (size > 0) {
    EXPECT_TRUE(file.Read(0, &bytes[0], int32_t(size), &got));
  }
  bytes.resize(size_t(got));
  return bytes;
}

TEST(OverlayFile, ReadsLikeTheRealFileAndLeavesItAlone) {
  const std::string base = "0123456789abcdefghij";
  struct Row {
    std::vector<Operation> operations;
    const char* what;
  };
  const Row rows[] = {
      {{{Operation::Write, 3, "XYZ"}}, "a write inside"},
      {{{Operation::Write, 25, "past"}}, "a write past the end leaves zeros between"},
      {{{Operation::SetEnd, 8, ""}}, "truncate shorter"},
      {{{Operation::SetEnd, 30, ""}}, "truncate longer"},
      {{{Operation::SetEnd, 5, ""}, {Operation::SetEnd, 12, ""}}, "cut, then lengthen: the cut bytes read as zeros"},
      {{{Operation::SetEnd, 6, ""}, {Operation::Write, 9, "W"}}, "write after a cut"},
      {{{Operation::Write, 2, "AAAA"}, {Operation::Write, 4, "BBBB"}, {Operation::Write, 1, "C"}}, "overlapping writes"},
      {{{Operation::Write, 2, "AB"}, {Operation::Write, 4, "CD"}}, "touching writes"},
      {{{Operation::Write, 4, "4567"}}, "a write of the same bytes changes nothing"},
      {{{Operation::Write, 10, "QQ"}, {Operation::SetEnd, 11, ""}, {Operation::Write, 0, "0"}}, "write, cut into it"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempFolder folder;
    std::string realPath = folder.Path("real"), basePath = folder.Path("base");
    WriteFileBytes(realPath, base);
    WriteFileBytes(basePath, base);
    FileHandle realHandle = OpenTargetFile(realPath.c_str());
    FileHandle baseHandle = OpenFileForReading(basePath.c_str());
    ASSERT_TRUE(realHandle && baseHandle);
    SystemFile real(realHandle), baseFile(baseHandle);
    OverlayFile overlay(baseFile);
    for (const Operation& op : row.operations) {
      if (op.kind == Operation::Write) {
        ASSERT_TRUE(real.Write(op.at, op.bytes.data(), int32_t(op.bytes.size())));
        ASSERT_TRUE(overlay.Write(op.at, op.bytes.data(), int32_t(op.bytes.size())));
      } else {
        ASSERT_TRUE(real.SetEnd(op.at));
        ASSERT_TRUE(overlay.SetEnd(op.at));
      }
    }
    std::string expected = ReadAll(real);
    EXPECT_EQ(ReadAll(overlay), expected);
    // Reads at every place and of every length agree too.
    for (int64_t at = 0; at <= int64_t(expected.size()) + 2; at++) {
      char a[8] = {0}, b[8] = {0};
      int32_t gotA = 0, gotB = 0;
      ASSERT_TRUE(overlay.Read(at, a, 5, &gotA));
      ASSERT_TRUE(real.Read(at, b, 5, &gotB));
      ASSERT_EQ(std::string(a, size_t(gotA)), std::string(b, size_t(gotB))) << "at " << at;
    }
    std::vector<OverlayFile::Range> changed;
    ASSERT_TRUE(overlay.ChangedRanges(changed));
    EXPECT_EQ(changed, Differences(base, expected));
    int64_t baseSize = 0;
    EXPECT_TRUE(overlay.BaseSize(&baseSize));
    EXPECT_EQ(baseSize, int64_t(base.size()));
    CloseFile(realHandle);
    CloseFile(baseHandle);
    EXPECT_EQ(ReadFileBytes(basePath), base);
  }
}

// ---- The journal: any failed change, and the file is put back whole.

// A file that fails its k-th change (a write or a cut, counted from 1); every
// other operation goes through to the real file.
struct FaultyFile : PatchFile {
  PatchFile& real;
  int failAt;
  int changes = 0;
  bool failAfter = false;  // every change from the k-th on fails, put-backs included
  FaultyFile(PatchFile& file, int k) : real(file), failAt(k) {}
  bool Fails() {
    changes++;
    return changes == failAt || (failAfter && changes >= failAt);
  }
  bool Read(int64_t at, void* buffer, int32_t count, int32_t* got) override { return real.Read(at, buffer, count, got); }
  bool Write(int64_t at, const void* bytes, int32_t count) override {
    if (!Fails()) return real.Write(at, bytes, count);
    // Half of it reaches the file, as with a disk that fills up mid-write.
    real.Write(at, bytes, count / 2);
    return false;
  }
  bool SetEnd(int64_t size) override { return !Fails() && real.SetEnd(size); }
  bool Size(int64_t* size) override { return real.Size(size); }
  uint32_t Error() override { return changes >= failAt ? 112 : real.Error(); }
};

// A scratch file for the journal's spill, as the workflow provides it.
struct ScratchSpill : JournalSpill {
  std::string path;
  FileHandle handle = nullptr;
  SystemFile file{nullptr};
  explicit ScratchSpill(std::string at) : path(std::move(at)) {}
  ~ScratchSpill() {
    if (handle) CloseFile(handle);
  }
  PatchFile* OpenSpill() override {
    handle = CreateScratchFile(path.c_str());
    if (!handle) return nullptr;
    file = SystemFile(handle);
    return &file;
  }
  uint32_t SpillError() override { return LastFileError(); }
};

struct FaultCase {
  std::string before;
  std::vector<EntryDescription> entries;
  const char* what;
};

// Applies the entries through the journal over a file that fails its k-th
// change; returns false once k is past the last change (nothing failed).
bool ApplyWithFaultAt(const FaultCase& row, int k, bool failAfter, std::string* after, PatchOutcome* outcome,
                      bool* restored) {
  TempFolder folder;
  std::string path = folder.Path("target");
  WriteFileBytes(path, row.before);
  LoadEntries(row.entries);
  FileHandle handle = OpenTargetFile(path.c_str());
  EXPECT_TRUE(handle);
  SystemFile real(handle);
  FaultyFile faulty(real, k);
  faulty.failAfter = failAfter;
  ScratchSpill spill(path + ".journal");
  bool failed = false;
  {
    JournaledFile journal(faulty, &spill);
    RecordedProgress progress;
    *outcome = ApplyTargetPatch(journal, patchPackage.targets[0], progress);
    failed = outcome->failed;
    *restored = failed ? journal.RollBack() : true;
  }
  CloseFile(handle);
  *after = ReadFileBytes(path);
  EXPECT_FALSE(FileExists(path + ".journal"));  // the scratch file is never left behind
  return failed;
}

TEST(Journal, EveryInjectedFaultLeavesTheFileAsItWas) {
  std::string blocks(70000, '.');
  for (size_t at = 100; at < blocks.size(); at += 997) blocks.replace(at, 2, "AB");
  const FaultCase rows[] = {
      {blocks,
       {{2, 0, "XYZ", "AB"}, {0, 69990, "past the end", ""}, {5, 50000, "", ""}, {0, 10, "w", ""}},
       "replace-all over blocks, a write past the end, a cut, a write"},
      {"A1A2A3A4A5" + std::string(3000, 'z') + "A6",
       {{4, 0, "?Z", "A?"}, {5, 4, "", ""}, {0, 8, "grow", ""}},
       "wildcard replace-all, a cut, a write that lengthens again"},
      {std::string(9 << 20, 'k'), {{5, 0, "", ""}, {0, 0, "small", ""}, {0, 100, "more", ""}},
       "a cut whose tail is larger than the journal's memory: kept in its scratch file"},
  };
  for (const FaultCase& row : rows) {
    SCOPED_TRACE(row.what);
    int faults = 0;
    for (int k = 1;; k++) {
      std::string after;
      PatchOutcome outcome;
      bool restored = false;
      if (!ApplyWithFaultAt(row, k, false, &after, &outcome, &restored)) break;
      SCOPED_TRACE("fault at change " + std::to_string(k));
      faults++;
      EXPECT_TRUE(outcome.failed);
      EXPECT_EQ(outcome.error, 112u);
      EXPECT_TRUE(restored);
      ASSERT_EQ(after.size(), row.before.size());
      ASSERT_TRUE(after == row.before);
      if (k > 200) break;  // the dense cases: every place has been tried long since
    }
    EXPECT_GT(faults, 2);
  }
}

TEST(Journal, APutBackThatFailsSaysSo) {
  FaultCase row = {"0123456789", {{0, 2, "AB", ""}, {0, 5, "CD", ""}}, "two writes"};
  std::string after;
  PatchOutcome outcome;
  bool restored = true;
  ASSERT_TRUE(ApplyWithFaultAt(row, 2, true, &after, &outcome, &restored));
  EXPECT_TRUE(outcome.failed);
  EXPECT_FALSE(restored);
}

TEST(Journal, KeepsNothingWhenNothingChanges) {
  TempFolder folder;
  WriteFileBytes(folder.Path("t"), "abc");
  FileHandle handle = OpenTargetFile(folder.Path("t").c_str());
  SystemFile real(handle);
  JournaledFile journal(real, nullptr);
  char buffer[3];
  int32_t got = 0;
  EXPECT_TRUE(journal.Read(0, buffer, 3, &got));
  EXPECT_EQ(journal.KeptBytes(), 0);
  EXPECT_TRUE(journal.Write(1, "Q", 1));
  EXPECT_GT(journal.KeptBytes(), 0);
  EXPECT_TRUE(journal.RollBack());
  CloseFile(handle);
  EXPECT_EQ(ReadFileBytes(folder.Path("t")), "abc");
}

// ---- The target run: one result for each kind of input.

const std::string Original = "Hello, patch world";

uint32_t CrcOf(const std::string& bytes) {
  return ~Crc32Update(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()), 0xFFFFFFFFu);
}

TargetDescription CheckedTarget(std::vector<EntryDescription> entries) {
  TargetDescription target;
  target.fileName = "target.bin";
  target.expectedSize = int32_t(Original.size());
  target.expectedCrc = CrcOf(Original);
  target.checkSize = target.checkCrc = 1;
  target.entries = std::move(entries);
  return target;
}

TargetRunResult RunOn(const std::string& path, const TargetDescription& target, bool backup) {
  PackageDescription package;
  package.targets = {target};
  LoadPackage(package);
  TargetRunOptions options;
  options.backupWanted = backup;
  TargetRunProgress progress;
  TargetRunResult result = RunTargetPatch(path.c_str(), patchPackage.targets[0], options, progress);
  FinishTargetRun(result);
  return result;
}

// One table from inputs to the run's result, and from the result to what
// each front end shows: the dialog's box and the tool's exit code.
TEST(TargetRun, OneResultPerInputAndWhatEachFrontEndShows) {
  TargetDescription wrongSize = CheckedTarget({{0, 0, "J", ""}});
  wrongSize.expectedSize = 5;
  TargetDescription wrongCrc = CheckedTarget({{0, 0, "J", ""}});
  wrongCrc.expectedCrc ^= 1;
  const std::string patched = "Jello, patch world";
  const std::string longName(252, 'n');  // the backup's name would be 256 bytes, one over the limit
  struct Row {
    std::string name;  // "" a missing file, "/" the folder, else created with Original
    TargetDescription target;
    bool backupWanted;
    bool backupExists;
    TargetRunStatus status;
    uint32_t error;
    BackupStatus backup;
    std::string after;
    const char* dialogComplaint;  // null: the report box
    int toolExit;
    const char* what;
  };
  const Row rows[] = {
      {"", CheckedTarget({}), true, false, OpenFailed, 2, BackupNotWanted, Original, OpenFailedComplaint, 1,
       "a missing file"},
      {"/", CheckedTarget({}), true, false, OpenFailed, NotARegularFileError, BackupNotWanted, Original,
       OpenFailedComplaint, 1, "a folder"},
      {"t", wrongSize, true, false, SizeMismatch, 0, BackupNotWanted, Original, SizeMismatchComplaint, 1,
       "a wrong size"},
      {"t", wrongCrc, true, false, CrcMismatch, 0, BackupNotWanted, Original, CrcMismatchComplaint, 1,
       "a wrong checksum"},
      {"t", CheckedTarget({{0, 0, "J", ""}}), true, false, Patched, 0, BackupMade, patched, nullptr, 0,
       "patched with a backup"},
      {"t", CheckedTarget({{0, 0, "J", ""}}), false, false, Patched, 0, BackupNotWanted, patched, nullptr, 0,
       "patched without one"},
      {"t", CheckedTarget({{0, 0, "J", ""}}), true, true, Patched, 0, BackupExists, patched, nullptr, 0,
       "an existing backup is kept"},
      {longName, CheckedTarget({{0, 0, "J", ""}}), true, false, Patched, 0, BackupFailed, patched, nullptr, 0,
       "a backup that cannot be made"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempFolder folder;
    std::string target = folder.Path(row.name.empty() || row.name == "/" ? "t" : row.name);
    if (!row.name.empty()) WriteFileBytes(target, Original);
    if (row.backupExists) WriteFileBytes(target + ".bak", "older");
    std::string path = row.name == "/" ? folder.Path("") : target;
    TargetRunResult result = RunOn(path, row.target, row.backupWanted);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.error, row.error);
    EXPECT_EQ(result.backup, row.backup);
    if (!row.name.empty()) {
      EXPECT_EQ(ReadFileBytes(target), row.after);
    }
    if (row.status == SizeMismatch) {
      EXPECT_EQ(result.foundSize, Original.size());
    }
    if (row.status == CrcMismatch) {
      EXPECT_EQ(result.foundCrc, CrcOf(Original));
    }
    if (row.backup == BackupFailed) {
      EXPECT_EQ(result.backupError, 206u);  // the name is too long
    }
    EXPECT_EQ(ReadFileBytes(target + ".bak"), row.backupExists ? "older" : row.backup == BackupMade ? Original : "");
    // What the front ends make of it.
    EXPECT_EQ(ResultBoxFor(result.status).complaint, row.dialogComplaint);
    EXPECT_EQ(ResultBoxFor(result.status).offersNextTarget, row.dialogComplaint != nullptr);
    EXPECT_EQ(ExitCodeFor(result.status), row.toolExit);
  }
  // The dialog's own test before any run: no path at all.
  EXPECT_EQ(ResultBoxFor(NoFileChosen).complaint, NoFileChosenMessage);
  EXPECT_FALSE(ResultBoxFor(NoFileChosen).startsWithPath);
  // A patch that failed and was put back: a failure in both.
  EXPECT_EQ(ResultBoxFor(PatchFailed).complaint, OpenFailedComplaint);
  EXPECT_EQ(ExitCodeFor(PatchFailed), 1);
}

// Special files fail the open test at once: no read, no hang.
TEST(TargetRun, OnlyRegularFilesAreTargets) {
  TempFolder folder;
  std::string fifo = folder.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  alarm(20);  // a hang would end the test run rather than stall it
  for (const std::string& path : {fifo, folder.Path(""), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    TargetDescription target = CheckedTarget({{0, 0, "J", ""}});
    target.checkSize = 0;
    TargetRunResult result = RunOn(path, target, true);
    EXPECT_EQ(result.status, OpenFailed);
    EXPECT_EQ(result.error, NotARegularFileError);
    EXPECT_FALSE(FileExists(path + ".bak"));
  }
  alarm(0);
}

// While one run holds the file, a second one fails its open test as "in use".
TEST(TargetRun, ASecondRunOnTheSameFileIsRefused) {
  TempFolder folder;
  std::string path = folder.Path("target.bin");
  WriteFileBytes(path, Original);
  FileHandle first = OpenTargetFile(path.c_str());
  ASSERT_TRUE(first);
  TargetRunResult second = RunOn(path, CheckedTarget({{0, 0, "J", ""}}), true);
  EXPECT_EQ(second.status, OpenFailed);
  EXPECT_EQ(second.error, SharingViolationError);
  CloseFile(first);
  EXPECT_EQ(ReadFileBytes(path), Original);
  EXPECT_EQ(RunOn(path, CheckedTarget({{0, 0, "J", ""}}), false).status, Patched);
}

}  // namespace
