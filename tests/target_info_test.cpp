/*
 * Checks ShowTargetInfo and SetTargetPathBox against the fake window. Each row loads a package of
 * identical targets and shows the one at row.index. It compares the title, description, info panel
 * and status controls, then sets the path box from the loaded target's name.
 */
#include <gtest/gtest.h>

#include <string>

#include "package/package_model.h"
#include "tests/fake_window.h"
#include "tests/test_support.h"
#include "workflow/fixed_texts.h"
#include "ui/target_info.h"

namespace {

const std::string Name = FileNameLabel;
const std::string Size = FileSizeLabel;
const std::string Date = FileDateLabel;
const std::string Ready = ReadyWord;

TEST(TargetInfo, PanelStatusAndPathBox) {
  ProgramPackage loaded;
  struct Row {
    std::string fileName;
    uint8_t checkSize, hasDate;
    std::string sizeText, dateText;
    int targets, index;
    std::string panel, status, pathBox;
    const char* what;
  };
  const std::string placeholder = PathBoxPlaceholder;
  // A fileName wrapped in a pair of quotes is shown without them and puts the placeholder in the
  // path box, and a single quote byte counts as such a pair around nothing. A lone quote at one
  // end is kept as it stands. checkSize or hasDate at 0 shows "-" in place of its text, while an
  // empty text with the flag set shows nothing. The status is ReadyWord alone for one target; with
  // more it adds index plus one over the count, 10/12 for index 9 of 12.
  const Row rows[] = {
      {"game.exe", 1, 1, "1 KB", "2001", 1, 0, Name + "game.exe" + Size + "1 KB\r\n" + Date + "2001", Ready, "game.exe",
       "a plain name, one target"},
      {"\"the manual\"", 0, 0, "x", "y", 1, 0, Name + "the manual" + Size + "-\r\n" + Date + "-", Ready, placeholder,
       "a quoted name, no size, no date"},
      {"\"", 1, 1, "", "", 1, 0, Name + Size + "\r\n" + Date, Ready, placeholder, "one quote byte, empty texts"},
      {"\"\"", 1, 0, "", "", 1, 0, Name + Size + "\r\n" + Date + "-", Ready, placeholder, "two quote bytes"},
      {"\"lead", 0, 0, "", "", 1, 0, Name + "\"lead" + Size + "-\r\n" + Date + "-", Ready, "\"lead", "only a leading quote"},
      {"trail\"", 0, 0, "", "", 1, 0, Name + "trail\"" + Size + "-\r\n" + Date + "-", Ready, "trail\"",
       "only a trailing quote"},
      {"", 0, 0, "", "", 1, 0, Name + Size + "-\r\n" + Date + "-", Ready, "", "an empty name"},
      {"a", 0, 0, "", "", 3, 0, Name + "a" + Size + "-\r\n" + Date + "-", Ready + " [" "\xB2\xBD\xBD\xF8" " 1/3]", "a",
       "three targets, the first"},
      {"a", 0, 0, "", "", 12, 9, Name + "a" + Size + "-\r\n" + Date + "-", Ready + " [" "\xB2\xBD\xBD\xF8" " 10/12]", "a",
       "twelve targets at index 9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PackageDescription package;
    package.titleText = "Title";
    package.descriptionText = "Desc";
    for (int i = 0; i < row.targets; i++) {
      TargetDescription target;
      target.fileName = row.fileName;
      target.checkSize = row.checkSize;
      target.hasDate = row.hasDate;
      target.sizeText = row.sizeText;
      target.dateText = row.dateText;
      package.targets.push_back(target);
    }
    LoadPackage(loaded, package);
    // Showing twice on the same loaded package must give the same texts, so ShowTargetInfo leaves
    // the package as it found it.
    for (int twice = 0; twice < 2; twice++) {
      ResetFakeWindow();
      ShowTargetInfo(loaded.value, uint8_t(row.index));
      EXPECT_EQ(TextOf(1110), "Title");
      EXPECT_EQ(TextOf(1111), "Desc");
      EXPECT_EQ(TextOf(1112), row.panel);
      EXPECT_EQ(TextOf(1113), row.status);
    }
    // Taken from the loaded record rather than the row, so the path box gets the name as the
    // reader stored it.
    const ShortText& name = loaded.value.targets[row.index].fileName;
    SetTargetPathBox(name.bytes, name.length);
    EXPECT_EQ(TextOf(2222), row.pathBox);
  }
}

}  // namespace
