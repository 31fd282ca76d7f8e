// The console log's text rule, chunk by chunk.
#include <gtest/gtest.h>

#include <vector>

#include "run/console_text.h"

namespace {

struct TextCase {
  const char* name;
  std::vector<std::u16string> chunks;  // normalised, as the receive path hands them on
  std::u16string shown;                // what the log holds after all of them
  friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
};

class ConsoleTextTest : public ::testing::TestWithParam<TextCase> {};

// One ConsoleText takes all chunks of a case, since a break at the end of one chunk decides how
// the next one's first LF is read.
TEST_P(ConsoleTextTest, ShowsEachLineBreakOnce) {
  run::ConsoleText text;
  std::u16string shown;
  for (const std::u16string& chunk : GetParam().chunks) {
    shown += text.Shown(chunk);
  }
  EXPECT_EQ(shown, GetParam().shown);
}

// CR LF shows as one LF and swallows a single LF right behind it, so a CR LF with two more LFs
// leaves two. A NUL shows as the visible symbol U+2400; its input is built with a length, or it
// would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleTextTest,
    ::testing::Values(TextCase{"DevicesCrLf", {u"ath>\r\n\nok"}, u"ath>\nok"},
                      TextCase{"CrLfLfAcrossChunks", {u"ath>\r\n", u"\nok"}, u"ath>\nok"},
                      TextCase{"LoneCr", {u"1\r\n2"}, u"1\n2"},
                      TextCase{"LfStartingTheNextChunkAfterALoneCr", {u"1\r\n", u"\n2"}, u"1\n2"},
                      TextCase{"LoneLf", {u"1\n2"}, u"1\n2"},
                      TextCase{"OnlyOneLfBelongsToTheBreak", {u"1\r\n\n\n2"}, u"1\n\n2"},
                      TextCase{"LfLaterInTheNextChunkIsItsOwn", {u"1\r\n", u"2\n3"}, u"1\n2\n3"},
                      TextCase{"TwoCrs", {u"\r\n\r\n"}, u"\n\n"},
                      TextCase{"Nul", {std::u16string(u"a\0b", 3)}, u"a\u2400b"},
                      TextCase{"Chinese", {u"升级\r\n\n"}, u"升级\n"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// Without the restart this LF would be swallowed as part of the earlier break, as in
// CrLfLfAcrossChunks.
TEST(ConsoleTextRestartTest, NothingCarriesOverARestartedLog) {
  run::ConsoleText text;
  text.Shown(u"ath>\r\n");
  text.Restart();
  EXPECT_EQ(text.Shown(u"\nok"), u"\nok");
}

}  // namespace
