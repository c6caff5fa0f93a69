// The tool's message catalogue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool/messages.h"

namespace {

// The values a text takes, by the index each placeholder fills: "{}" the
// next one, "{N}" value N. numbered is set when any placeholder is numbered.
std::vector<int> Placeholders(const std::string& text, bool* numbered) {
  std::vector<int> order;
  int next = 0;
  *numbered = false;
  for (size_t at = 0; (at = text.find('{', at)) != std::string::npos; at++) {
    if (text.compare(at, 2, "{}") == 0) {
      order.push_back(next++);
    } else if (at + 2 < text.size() && isdigit((unsigned char)text[at + 1]) && text[at + 2] == '}') {
      order.push_back(text[at + 1] - '0');
      *numbered = true;
    }
  }
  return order;
}

// Every Chinese text takes exactly the values its English text takes: as
// many "{}", or each value numbered once where the sentence wants them in
// another order. A value lost or shown twice would print a wrong figure.
TEST(Messages, BothLanguagesTakeTheSameValues) {
  for (size_t k = 0; k < size_t(Message::Count); k++) {
    std::string english = MessageText(Message(k), false), chinese = MessageText(Message(k), true);
    SCOPED_TRACE(english);
    EXPECT_FALSE(chinese.empty());
    bool englishNumbered = false, chineseNumbered = false;
    std::vector<int> wanted = Placeholders(english, &englishNumbered);
    std::vector<int> given = Placeholders(chinese, &chineseNumbered);
    EXPECT_FALSE(englishNumbered);  // English gives the order the values come in
    if (!chineseNumbered) {
      EXPECT_EQ(given, wanted);
      continue;
    }
    ASSERT_EQ(given.size(), wanted.size());
    std::vector<int> sorted = given;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, wanted) << "each value numbered exactly once, none mixed with \"{}\"";
    EXPECT_EQ(chinese.find("{}"), std::string::npos);
  }
}

TEST(Messages, NumberedValuesTakeTheirPlace) {
  setenv("LANG", "zh_CN.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  ASSERT_TRUE(ChineseMessages());
  std::string text = Say(Message::DiffShift, {"60", "735000", "1024"});
  EXPECT_NE(text.find("1024 之后的 735000 字节中有 60 字节不同"), std::string::npos) << text;
}

}  // namespace
