// The two windows' procedures against the fake window layer.
#include <gtest/gtest.h>

#include <string>

#include "package/package_model.h"
#include "package/payload_reader.h"
#include "tests/fake_window.h"
#include "tests/test_support.h"
#include "ui/about_window.h"
#include "ui/main_window.h"
#include "ui/progress_bar.h"
#include "workflow/fixed_texts.h"

namespace {

// The window's session, as start-up makes it, over a package of the test's.
void LoadTargets(ProgramPackage& loaded, DialogSession& session, int count, const std::string& fileName,
                 const std::string& filter = "") {
  // Every target gets the same name and filter, so the rows of a test differ only in the count and
  // the texts.
  PackageDescription package;
  package.windowCaption = "My Patch";
  package.titleText = "Title";
  for (int i = 0; i < count; i++) {
    TargetDescription target;
    target.fileName = fileName;
    target.fileFilter = filter;
    package.targets.push_back(target);
  }
  LoadPackage(loaded, package);
  // Rows share one session; without this reset, AppendText at each row would add to the previous
  // row's command-line path.
  session = DialogSession();
  session.package = &loaded.value;
  RunMainWindow(session);
  // What start-up recorded is dropped, and mainWindow is cleared, so each row's expectations see
  // only the test's own WM_INITDIALOG, which must set mainWindow again.
  ResetFakeWindow();
  mainWindow = nullptr;
}

TEST(MainWindow, InitialisationShowsTheFirstTarget) {
  ProgramPackage loaded;
  DialogSession session;
  struct Row {
    int targets;
    std::string fileName, commandLine, pathBox, startCaption;
    const char* what;
  };
  // A quoted file name shows the placeholder instead, a command-line path wins over the name, and
  // only a package of several targets gives the start button the next-step caption; one target
  // leaves it empty.
  const Row rows[] = {
      {1, "game.exe", "", "game.exe", "", "one target, no argument"},
      {1, "\"the game\"", "", PathBoxPlaceholder, "", "a quoted name"},
      {1, "game.exe", "C:\\My Games\\game.exe", "C:\\My Games\\game.exe", "", "the command-line path"},
      {3, "game.exe", "", "game.exe", NextStepCaption, "several targets"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LoadTargets(loaded, session, row.targets, row.fileName);
    AppendText(session.commandLinePath, row.commandLine.c_str());
    EXPECT_EQ(MainDialogProc(FakeMainWindow, WM_INITDIALOG_, 0, 0), 1);
    EXPECT_EQ(mainWindow, FakeMainWindow);
    EXPECT_EQ(fake.iconSent, 0x77);
    // The caption comes from windowCaption, the title control from titleText, and the path box
    // from the row.
    EXPECT_EQ(TextOf(-1), "My Patch");
    EXPECT_EQ(TextOf(1110), "Title");
    EXPECT_EQ(TextOf(2222), row.pathBox);
    EXPECT_EQ(TextOf(1), row.startCaption);
    EXPECT_TRUE((fake.checked[{FakeMainWindow, 4444}]));
    // The range 0 to 100 is logged just before step 1, the last entry, and no position has been
    // sent yet.
    EXPECT_EQ(fake.log.back(), "step 1");
    EXPECT_EQ(fake.log[fake.log.size() - 2], "range 0 100");
    EXPECT_TRUE(fake.progress.empty());
  }
}

// Unknown command ids and unhandled messages return 0 and end nothing; command 2 ends with result
// 2, WM_CLOSE ends with 0, and command 3 runs dialog 101, the same one ShowAbout runs below.
TEST(MainWindow, MessageTable) {
  ProgramPackage loaded;
  DialogSession session;
  LoadTargets(loaded, session, 1, "game.exe");
  MainDialogProc(FakeMainWindow, WM_INITDIALOG_, 0, 0);
  EXPECT_EQ(MainDialogProc(FakeMainWindow, WM_COMMAND_, 4242, 0), 0);
  EXPECT_EQ(MainDialogProc(FakeMainWindow, 0x0200, 0, 0), 0);
  EXPECT_FALSE(fake.ended);
  EXPECT_EQ(MainDialogProc(FakeMainWindow, WM_COMMAND_, 0x00010002, 0), 1);  // only the low word counts
  EXPECT_EQ(fake.endResult, 2);
  EXPECT_EQ(MainDialogProc(FakeMainWindow, WM_CLOSE_, 0, 0), 1);
  EXPECT_EQ(fake.endResult, 0);
  EXPECT_EQ(MainDialogProc(FakeMainWindow, WM_COMMAND_, 3, 0), 1);
  EXPECT_EQ(fake.dialogsRun, std::vector<int>{101});
}

// A filter's bars become NULs and the list ends with a second NUL, so "A|*.a|B|*.b" gives 13
// bytes; a trailing bar adds no empty pair, and a name without a bar stands alone. A quoted file
// name offers no initial name and no filter, and cancelling leaves the path box as it was.
TEST(MainWindow, BrowseOffersTheNameAndTheFilter) {
  ProgramPackage loaded;
  DialogSession session;
  struct Row {
    std::string fileName, filter;
    bool choose;
    std::string initialName;
    bool hasFilter;
    std::string list, pathBox;
    const char* what;
  };
  const Row rows[] = {
      {"game.exe", "A|*.a|B|*.b", true, "game.exe", true, std::string("A\0*.a\0B\0*.b\0\0", 13), "C:\\chosen.exe",
       "a chosen file replaces the path"},
      {"\"described\"", "", false, "", false, "", PathBoxPlaceholder, "a quoted name, no filter, cancelled"},
      {"game.exe", "A|*.a|", false, "game.exe", true, std::string("A\0*.a\0\0", 7), "game.exe",
       "a trailing bar changes nothing"},
      {"game.exe", "Only", false, "game.exe", true, std::string("Only\0\0", 6), "game.exe", "no bar at all"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LoadTargets(loaded, session, 1, row.fileName, row.filter);
    MainDialogProc(FakeMainWindow, WM_INITDIALOG_, 0, 0);
    // The fake's open dialog accepts or cancels by row and, when it accepts, hands back this path.
    fake.openDialogAnswer = row.choose;
    fake.openDialogChoice = "C:\\chosen.exe";
    EXPECT_EQ(MainDialogProc(FakeMainWindow, WM_COMMAND_, 3333, 0), 1);
    EXPECT_EQ(fake.openDialogInitialName, row.initialName);
    EXPECT_EQ(fake.openDialogHadFilter, row.hasFilter);
    EXPECT_EQ(fake.openDialogFilter, row.list);
    EXPECT_EQ(fake.openDialogTitle, BrowseTitle);
    EXPECT_EQ(TextOf(2222), row.pathBox);
  }
}

// Only the first dropped file is used, up to 254 bytes; a longer one leaves the path box as it
// was. The drop is finished once either way, and the window comes to the front only when the path
// changed.
TEST(MainWindow, DroppedFiles) {
  ProgramPackage loaded;
  DialogSession session;
  struct Row {
    std::vector<std::string> dropped;
    std::string pathBox;
    const char* what;
  };
  const Row rows[] = {
      {{"C:\\one", "C:\\two", "C:\\three"}, "C:\\one", "only the first of three"},
      {{std::string(254, 'd')}, std::string(254, 'd'), "254 bytes are taken"},
      {{std::string(255, 'd')}, "game.exe", "255 bytes are ignored"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LoadTargets(loaded, session, 1, "game.exe");
    MainDialogProc(FakeMainWindow, WM_INITDIALOG_, 0, 0);
    fake.dropped = row.dropped;
    EXPECT_EQ(MainDialogProc(FakeMainWindow, WM_DROPFILES_, 0x55, 0), 1);
    EXPECT_EQ(TextOf(2222), row.pathBox);
    EXPECT_EQ(fake.dropFinished, 1);
    EXPECT_EQ(fake.log.back() == "front", row.pathBox != "game.exe");
  }
}

// A link button is shown only when both its caption and its target are set, and a hidden one has
// empty text; the banner is aboutBanner followed by aboutText.
TEST(AboutWindow, BannerTextAndLinkButtons) {
  ProgramPackage loaded;
  struct Row {
    std::string caption1, target1, caption2, target2;
    bool hidden1, hidden2;
  };
  const Row rows[] = {
      {"Home", "http://a", "Docs", "readme.txt", false, false},
      {"Home", "", "Docs", "readme.txt", true, false},
      {"", "http://a", "", "", true, true},
      {"", "", "Docs", "readme.txt", true, false},
  };
  for (const Row& row : rows) {
    PackageDescription package;
    package.aboutText = "By us";
    package.link1Caption = row.caption1;
    package.link1Target = row.target1;
    package.link2Caption = row.caption2;
    package.link2Target = row.target2;
    package.targets.resize(1);
    LoadPackage(loaded, package);
    // The reset comes after LoadPackage and before ShowAbout, so each row's hidden and text maps
    // start empty.
    ResetFakeWindow();
    ShowAbout(loaded.value);
    EXPECT_EQ(fake.dialogsRun, std::vector<int>{101});
    EXPECT_EQ(TextOf(1111, FakeAboutWindow), std::string(aboutBanner) + "By us");
    EXPECT_EQ((fake.hidden[{FakeAboutWindow, 2000}]), row.hidden1);
    EXPECT_EQ((fake.hidden[{FakeAboutWindow, 2001}]), row.hidden2);
    EXPECT_EQ(TextOf(2000, FakeAboutWindow), row.hidden1 ? "" : row.caption1);
    EXPECT_EQ(TextOf(2001, FakeAboutWindow), row.hidden2 ? "" : row.caption2);
  }
  // Links open and leave the window open; Esc, WM_CLOSE and a notification
  // code in the high word do nothing; OK closes.
  fake.log.clear();
  // These calls run after the last row, whose second link targets readme.txt, so that is what each
  // press of 2001 opens.
  EXPECT_EQ(AboutDialogProc(FakeAboutWindow, WM_COMMAND_, 2001, 0), 1);
  EXPECT_EQ(AboutDialogProc(FakeAboutWindow, WM_COMMAND_, 2001, 0), 1);
  EXPECT_EQ(fake.shellOpened, (std::vector<std::string>{"readme.txt", "readme.txt"}));
  EXPECT_EQ(AboutDialogProc(FakeAboutWindow, WM_COMMAND_, 2, 0), 0);
  EXPECT_EQ(AboutDialogProc(FakeAboutWindow, WM_CLOSE_, 0, 0), 0);
  EXPECT_EQ(AboutDialogProc(FakeAboutWindow, WM_COMMAND_, 0x00010001, 0), 0);
  // Opening a link adds nothing to the log, so an empty log shows that none of these five calls
  // ended the window.
  EXPECT_EQ(fake.log.size(), 0u);
  EXPECT_EQ(AboutDialogProc(FakeAboutWindow, WM_COMMAND_, 1, 0), 1);
  EXPECT_EQ(fake.log.back(), "end 0");
}

// InitProgressBar runs after the reset, as at start. A total of 0 sends nothing; 1 of 2 sends 50,
// 5 of 5 sends 100, and 1 and 3 of 8 send 12 and 38.
TEST(ProgressBar, CrcProgressPercents) {
  ResetFakeWindow();
  InitProgressBar();
  struct Row {
    int32_t done, total;
    std::vector<int> sent;
  };
  const Row rows[] = {{0, 0, {}}, {1, 2, {50}}, {1, 8, {12}}, {3, 8, {38}}, {5, 5, {100}}};
  for (const Row& row : rows) {
    // Cleared per row, so each row sees only what its own call sent.
    fake.progress.clear();
    ReportCrcProgress(row.done, row.total);
    EXPECT_EQ(fake.progress, row.sent);
  }
}

}  // namespace
