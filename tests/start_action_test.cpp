/*
 * Drives StartAction against a fake window and real files in temporary folders, one click per
 * call. Each test builds a package description and loads it through the real reader with
 * LoadPackage, then resets the fake. It fills the path box 2222 and the backup tick 4444 that the
 * action reads. It then checks the boxes the fake recorded, the file's bytes and backup, the step
 * counter and whether the window ended. The step counter is passed by reference and carries over
 * from one call to the next, so a test with several targets calls StartAction again with the same
 * counter.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <fstream>

#include <string>

#include "engine/patch_engine.h"
#include "package/package_model.h"
#include "tests/fake_window.h"
#include "tests/test_support.h"
#include "ui/progress_bar.h"
#include "workflow/fixed_texts.h"
#include "ui/start_action.h"

namespace {

// Contents written to each target before a click; the usual entry turns its first byte, H, into J.
const std::string Original = "Hello, patch world";

uint32_t CrcOf(const std::string& bytes) {
  // Seeds the running update with all ones and inverts what comes back, giving a value that can
  // stand as a target's expectedCrc for Original.
  return ~Crc32Update(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()), 0xFFFFFFFFu);
}

// A description that expects exactly Original, 18 bytes and its checksum, with both tests on; the
// cases below change one field to make a check fail.
TargetDescription Target(std::vector<EntryDescription> entries) {
  TargetDescription target;
  target.fileName = "target.bin";
  target.expectedSize = int32_t(Original.size());
  target.expectedCrc = CrcOf(Original);
  target.checkSize = 1;
  target.checkCrc = 1;
  target.entries = entries;
  return target;
}

// How many of this process's descriptors are open on path.
int OpenDescriptorsOn(const std::string& path) {
  // Both sides go through realpath, so a descriptor opened by another spelling of the same path
  // still counts; a path that cannot be resolved counts as zero.
  char wanted[PATH_MAX];
  if (!realpath(path.c_str(), wanted)) return 0;
  int count = 0;
  // Only descriptors 0 to 1023 are looked at; readlink on /proc/self/fd gives each open one's
  // target, and numbers not in use fail and are skipped.
  for (int fd = 0; fd < 1024; fd++) {
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n > 0 && std::string(target, size_t(n)) == wanted) count++;
  }
  return count;
}

// Assembles the text of the closing report box: the path, the verdict, a line with the count in
// brackets, and the truncation line only when truncated is set.
std::string Report(const std::string& path, const char* verdict, int count, bool truncated) {
  return path + ReportFileWord + verdict + ReportPatched + "\r\n[" + std::to_string(count) + ReportCountClose +
         (truncated ? ReportTruncatedLine : "");
}

TEST(StartAction, OneTargetOutcomes) {
  ProgramPackage loaded;
  struct Row {
    std::string pathBox;  // "$" stands for the target's path
    TargetDescription target;
    bool backupTicked;
    bool backupExists;
    std::string message;  // "$" likewise
    std::string caption;
    uint32_t style;
    std::string after;
    bool backupMade;
    const char* what;
  };
  // Checks only the size, which still matches Original.
  TargetDescription sizeOnly = Target({{0, 0, "J", ""}});
  sizeOnly.checkCrc = 0;
  // The size test fails: 5 is not 18.
  TargetDescription wrongSize = sizeOnly;
  wrongSize.expectedSize = 5;
  // Flipping the low bit changes nothing else but makes the checksum test fail.
  TargetDescription wrongCrc = Target({{0, 0, "J", ""}});
  wrongCrc.expectedCrc ^= 1;
  // Neither test runs, so an expected size of 1 must not stop the patch.
  TargetDescription noChecks = Target({{0, 0, "J", ""}});
  noChecks.checkSize = noChecks.checkCrc = 0;
  noChecks.expectedSize = 1;
  const std::string placeholder = PathBoxPlaceholder;
  const std::string error = ErrorCaption;
  const std::string patched = "Jello, patch world";
  // Each row is one click on a one-target package. An empty path, the placeholder itself, or a
  // path naming no file stops before anything is read. A wrong size or checksum stops with the
  // file untouched, and the rest end in a report. The entry {5, 5, "", ""} leaves "Hello", the
  // first five bytes, and reports a truncation with no bytes changed. {2, 0, "Q", "nothing"}
  // reports nothing patched yet still makes the backup.
  const Row rows[] = {
      {"", Target({}), true, false, NoFileChosenMessage, error, 0x2010, Original, false, "an empty path"},
      {placeholder, Target({}), true, false, NoFileChosenMessage, error, 0x2010, Original, false, "the placeholder"},
      {placeholder + "x", Target({}), true, false, placeholder + "x" + OpenFailedComplaint, error, 0x2010, Original,
       false, "the placeholder and one byte more"},
      {"$.missing", Target({}), true, false, std::string("$.missing") + OpenFailedComplaint, error, 0x2010, Original,
       false, "a missing file"},
      {"$", wrongSize, true, false, std::string("$") + SizeMismatchComplaint, error, 0x2010, Original, false,
       "a wrong size"},
      {"$", wrongCrc, true, false, std::string("$") + CrcMismatchComplaint, error, 0x2010, Original, false,
       "a wrong checksum"},
      {"$", Target({{0, 0, "J", ""}}), true, false, Report("$", ReportSucceeded, 1, false), ReportCaption, 0x2040,
       patched, true, "success with a backup"},
      {"$", Target({{0, 0, "J", ""}}), false, false, Report("$", ReportSucceeded, 1, false), ReportCaption, 0x2040,
       patched, false, "success without a backup"},
      {"$", Target({{0, 0, "J", ""}}), true, true, Report("$", ReportSucceeded, 1, false), ReportCaption, 0x2040,
       patched, false, "an existing backup is kept"},
      {"$", Target({{2, 0, "Q", "nothing"}}), true, false, Report("$", ReportNotPatched, 0, false), ReportCaption,
       0x2040, Original, true, "nothing written"},
      {"$", Target({{5, 5, "", ""}}), true, false, Report("$", ReportSucceeded, 0, true), ReportCaption, 0x2040,
       "Hello", true, "truncated only"},
      {"$", noChecks, true, false, Report("$", ReportSucceeded, 1, false), ReportCaption, 0x2040, patched, true,
       "no checks at all"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempFolder folder;
    std::string path = folder.Path("target.bin");
    // Replaces every '$' in a row's text with this row's real path, which is different for each
    // TempFolder.
    auto expand = [&](std::string text) {
      for (size_t at; (at = text.find('$')) != std::string::npos;) text.replace(at, 1, path);
      return text;
    };
    WriteFileBytes(path, Original);
    // A backup already present must be kept as it was, so no new one is made over it.
    if (row.backupExists) WriteFileBytes(path + ".bak", "older backup");
    PackageDescription package;
    package.targets = {row.target};
    LoadPackage(loaded, package);
    ResetFakeWindow();
    uint8_t step = 0;
    // The fake hands these back when the action reads the path box and the backup tick.
    fake.texts[{FakeMainWindow, 2222}] = expand(row.pathBox);
    fake.checked[{FakeMainWindow, 4444}] = row.backupTicked;
    int openDuringBox = -1;
    // Counts descriptors on the target while a box is up, showing whether the file is still held
    // open at that moment.
    fake.onBox = [&](const MessageBoxCall&) { openDuringBox = OpenDescriptorsOn(path); };

    StartAction(loaded.value, step, ProgressBarSink());

    ASSERT_EQ(fake.boxes.size(), 1u);  // one target: never the continue question
    EXPECT_EQ(fake.boxes[0].text, expand(row.message));
    EXPECT_EQ(fake.boxes[0].caption, row.caption);
    EXPECT_EQ(fake.boxes[0].style, row.style);
    EXPECT_EQ(ReadFileBytes(path), row.after);
    // A backup counts as made only if it exists and holds the untouched Original; a kept older
    // backup fails the second half.
    EXPECT_EQ(FileExists(path + ".bak") && ReadFileBytes(path + ".bak") == Original, row.backupMade);
    if (row.backupExists) {
      EXPECT_EQ(ReadFileBytes(path + ".bak"), "older backup");
    }
    // Every report row uses ReportCaption and every failure row ErrorCaption, so the caption tells
    // them apart.
    bool success = row.caption == ReportCaption;
    EXPECT_EQ(fake.ended, success);  // one target: the window closes after any report
    if (success) {
      EXPECT_EQ(fake.endResult, 0);
    }
    // Only the size-mismatch box comes up while the target is still open, with exactly one
    // descriptor; every other box sees none.
    EXPECT_EQ(openDuringBox, row.message.find(SizeMismatchComplaint) != std::string::npos ? 1 : 0);
    EXPECT_EQ(OpenDescriptorsOn(path), 0);
    // The step moves on only after a report.
    EXPECT_EQ(step, success ? 1 : 0);
  }
}

TEST(StartAction, APathLongerThanTheBoxFailsTheOpenTest) {
  ProgramPackage loaded;
  TempFolder folder;
  PackageDescription package;
  package.targets = {Target({})};
  LoadPackage(loaded, package);
  ResetFakeWindow();
  uint8_t step = 0;
  std::string typed(300, 'p');
  fake.texts[{FakeMainWindow, 2222}] = typed;
  StartAction(loaded.value, step, ProgressBarSink());
  ASSERT_EQ(fake.boxes.size(), 1u);
  // 300 bytes are typed, but the complaint shows only the first 254, so the action works with at
  // most 254 bytes of the box.
  EXPECT_EQ(fake.boxes[0].text, typed.substr(0, 254) + OpenFailedComplaint);
}

// A write that fails part way (the disk is full): every change is put back,
// and the box is the access-error one, not the report.
TEST(StartAction, AFailedWriteIsPutBackAndShownAsAFailure) {
  ProgramPackage loaded;
  TempFolder folder;
  // The small file system covers the whole temporary folder, so the target and any file made
  // beside it share its 64 KiB.
  SmallDisk disk(folder.Path(""));
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system is not allowed here";
  std::string path = folder.Path("target.bin");
  std::string before(8000, 'o');
  WriteFileBytes(path, before);
  // Fill(0) leaves no free byte, so a write that needs a new block fails.
  disk.Fill(0);
  // The second entry writes at 60000, far past the 8000-byte file, which needs space the full disk
  // lacks; the checks are off, so only a write can fail.
  TargetDescription target = Target({{0, 0, "JJ", ""}, {0, 60000, "far past the end", ""}, {5, 100, "", ""}});
  target.checkSize = target.checkCrc = 0;
  PackageDescription package;
  package.targets = {target, target};
  LoadPackage(loaded, package);
  ResetFakeWindow();
  uint8_t step = 0;
  fake.texts[{FakeMainWindow, 2222}] = path;
  fake.checked[{FakeMainWindow, 4444}] = false;
  // The first answer goes to the failure box and 7 declines the continue question, keeping the
  // same target.
  fake.answers = {1, 7};
  StartAction(loaded.value, step, ProgressBarSink());
  ASSERT_EQ(fake.boxes.size(), 2u);
  EXPECT_EQ(fake.boxes[0].text, path + OpenFailedComplaint);
  EXPECT_EQ(fake.boxes[0].caption, ErrorCaption);
  EXPECT_EQ(fake.boxes[1].text, ContinueQuestion);  // as after a failed open
  // The file must match its 8000 bytes exactly, and no journal may be left behind once the changes
  // are put back.
  EXPECT_EQ(ReadFileBytes(path), before);
  EXPECT_FALSE(FileExists(path + ".journal"));
  EXPECT_EQ(step, 0);
}

// The first bytes and the size: enough to see a file unchanged without
// reading 2 GiB of it.
std::string Fingerprint(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[64] = {0};
  in.read(head, sizeof head);
  struct stat status;
  // stat gives the full length, 2 GiB for the sparse file, without reading it; head holds at most
  // 64 bytes.
  stat(path.c_str(), &status);
  return std::string(head, size_t(in.gcount())) + "/" + std::to_string(status.st_size);
}

// Start on a target that checks nothing, with the backup box ticked.
void StartOnUncheckedTarget(const std::string& pathBox) {
  ProgramPackage loaded;
  TargetDescription target = Target({{0, 0, "J", ""}});
  target.checkSize = target.checkCrc = 0;
  PackageDescription package;
  package.targets = {target};
  LoadPackage(loaded, package);
  ResetFakeWindow();
  uint8_t step = 0;
  fake.texts[{FakeMainWindow, 2222}] = pathBox;
  fake.checked[{FakeMainWindow, 4444}] = true;
  StartAction(loaded.value, step, ProgressBarSink());
}

// A file the open test must refuse, though the target checks nothing: the
// message, no backup, and the file as it was.
void ExpectOpenTestRefuses(const std::string& path) {
  std::string before = Fingerprint(path);
  StartOnUncheckedTarget(path);
  ASSERT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(fake.boxes[0].text, path + OpenFailedComplaint);
  EXPECT_FALSE(FileExists(path + ".bak"));
  EXPECT_EQ(Fingerprint(path), before);
}

// A path whose first 254 bytes name another, existing file: that file is
// neither patched nor backed up.
TEST(StartAction, ALongPathNeverPatchesTheFileItsFirstBytesName) {
  TempFolder folder;
  std::string prefix = folder.Path("");
  // Pads the folder prefix with 's' to exactly 254 bytes, the most the path box passes on.
  std::string shortPath = prefix + std::string(254 - prefix.size(), 's');
  ASSERT_EQ(shortPath.size(), 254u);
  WriteFileBytes(shortPath, Original);
  // The full path names no file, but its first 254 bytes name shortPath.
  StartOnUncheckedTarget(shortPath + "-and-more-of-a-longer-name");
  ASSERT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(fake.boxes[0].text, shortPath + OpenFailedComplaint);
  EXPECT_EQ(ReadFileBytes(shortPath), Original);
  EXPECT_FALSE(FileExists(shortPath + ".bak"));
}

TEST(StartAction, AFileOf2GiBFailsTheOpenTest) {
  TempFolder folder;
  std::string path = folder.Path("huge.bin");
  WriteFileBytes(path, "");
  // off_t(1) << 31 is 2147483648, one past the largest int32_t.
  ASSERT_EQ(truncate(path.c_str(), off_t(1) << 31), 0);  // sparse: no real space taken
  ExpectOpenTestRefuses(path);
}

TEST(StartAction, AnImmutableFileFailsTheOpenTest) {
  // As root, permission bits do not stop a write; the immutable flag does.
  // The fixture lives beside the tests: /tmp may not carry the flag.
  char folderName[] = "immutable-XXXXXX";
  // mkdtemp fills in the six X's in place and creates the folder under the working directory.
  ASSERT_TRUE(mkdtemp(folderName));
  std::string folder = folderName, path = folder + "/target.bin";
  WriteFileBytes(path, Original);
  // A failing chattr means the flag cannot be set here; the folder is removed before skipping.
  if (system(("chattr +i " + path + " 2>/dev/null").c_str()) != 0) {
    system(("rm -rf " + folder).c_str());
    GTEST_SKIP() << "no immutable flag on this file system";
  }
  ExpectOpenTestRefuses(path);
  // The flag must come off first, or rm cannot delete the file.
  system(("chattr -i " + path + " && rm -rf " + folder).c_str());
}

TEST(StartAction, SteppingThroughThreeTargets) {
  ProgramPackage loaded;
  TempFolder folder;
  std::string path = folder.Path("t");
  WriteFileBytes(path, "short");
  PackageDescription package;
  for (int i = 0; i < 3; i++) {
    TargetDescription target = Target({});
    target.fileName = "file" + std::to_string(i);
    target.checkCrc = 0;  // every try fails the size test
    package.targets.push_back(target);
  }
  LoadPackage(loaded, package);
  ResetFakeWindow();
  uint8_t step = 0;
  const std::string question = ContinueQuestion;

  // Size error on the first target, then No: the same target, unchanged.
  fake.texts[{FakeMainWindow, 2222}] = path;
  // The first answer goes to the size error, and 7 declines the question.
  fake.answers = {1, 7};
  StartAction(loaded.value, step, ProgressBarSink());
  ASSERT_EQ(fake.boxes.size(), 2u);
  EXPECT_EQ(fake.boxes[1].text, question);
  EXPECT_EQ(fake.boxes[1].caption, ContinueCaption);
  EXPECT_EQ(fake.boxes[1].style, 0x2134u);
  EXPECT_EQ(step, 0);
  EXPECT_EQ(TextOf(2222), path);

  // Yes: the second target, its name in the path box, caption untouched.
  fake.answers = {1, 6};
  StartAction(loaded.value, step, ProgressBarSink());
  EXPECT_EQ(step, 1);
  // After Yes the path box holds the next target's fileName, and the button text at control 1
  // stays as the reset fake left it.
  EXPECT_EQ(TextOf(2222), "file1");
  EXPECT_EQ(TextOf(1), "");
  // The status shows the position as index plus one over the count, here 2/3.
  EXPECT_NE(TextOf(1113).find(" 2/3]"), std::string::npos);

  // Yes again: the last target, "Finish" on the button.
  fake.texts[{FakeMainWindow, 2222}] = path;
  fake.answers = {1, 6};
  // With step 2 the last target is current, and the button at control 1 reads FinishCaption.
  StartAction(loaded.value, step, ProgressBarSink());
  EXPECT_EQ(step, 2);
  EXPECT_EQ(TextOf(1), FinishCaption);

  // An error on the last target asks nothing and stays.
  fake.texts[{FakeMainWindow, 2222}] = path;
  // No answers are queued: on the last target only the error box appears.
  size_t before = fake.boxes.size();
  StartAction(loaded.value, step, ProgressBarSink());
  EXPECT_EQ(fake.boxes.size(), before + 1);
  EXPECT_EQ(step, 2);
  EXPECT_FALSE(fake.ended);
}

TEST(StartAction, ASuccessMovesOnAndTheLastClosesTheWindow) {
  ProgramPackage loaded;
  TempFolder folder;
  PackageDescription package;
  for (int i = 0; i < 2; i++) {
    TargetDescription target = Target({{0, 0, "J", ""}});
    target.fileName = "f" + std::to_string(i);
    package.targets.push_back(target);
  }
  LoadPackage(loaded, package);
  ResetFakeWindow();
  uint8_t step = 0;
  // The fake is not reset between clicks, so ended records whether either click closed the window;
  // the path box is refilled for each target.
  for (int i = 0; i < 2; i++) {
    std::string path = folder.Path("f" + std::to_string(i));
    WriteFileBytes(path, Original);
    fake.texts[{FakeMainWindow, 2222}] = path;
    StartAction(loaded.value, step, ProgressBarSink());
    EXPECT_EQ(ReadFileBytes(path), "Jello, patch world");
  }
  // Only after the second and last target does the window close, with 0.
  EXPECT_TRUE(fake.ended);
  EXPECT_EQ(fake.endResult, 0);
  EXPECT_EQ(step, 2);
}

TEST(StartAction, StatusAndProgressOfAWholeClick) {
  ProgramPackage loaded;
  TempFolder folder;
  std::string path = folder.Path("target.bin");
  WriteFileBytes(path, Original);
  PackageDescription package;
  package.targets = {Target({{2, 0, "J", "H"}})};
  LoadPackage(loaded, package);
  ResetFakeWindow();
  uint8_t step = 0;
  fake.texts[{FakeMainWindow, 2222}] = path;
  StartAction(loaded.value, step, ProgressBarSink());
  // The one read: the checksum's one block, the reset; then the changes it
  // found, made, and the reset.
  EXPECT_EQ(fake.progress, (std::vector<int>{100, 0, 100, 0}));
  std::vector<std::string> statuses;
  for (const std::string& line : fake.log)
    if (line.rfind("text 1113 ", 0) == 0) statuses.push_back(line.substr(10));
  const std::string ready = ReadyWord;
  EXPECT_EQ(statuses, (std::vector<std::string>{CheckingCrcStatus, ready, PatchingStatus, ready}));
}

}  // namespace
