// How texts from outside are written where they go: words of a command read back by a real
// POSIX shell as they were, cmd's words as its rules read them, texts on a terminal with nothing
// that a terminal acts on, names that cannot pass for others, and texts a chat takes harmless.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quoting/quoting.h"

namespace {

// What /bin/sh makes of `command`: what it printed.
std::string Shell(const std::string& command) {
  const std::string path = ::testing::TempDir() + "quoting-test.sh";
  FILE* script = std::fopen(path.c_str(), "wb");
  if (script == nullptr) {
    return "(no script)";
  }
  std::fwrite(command.data(), 1, command.size(), script);
  std::fclose(script);
  FILE* shell = popen(("/bin/sh " + path).c_str(), "r");
  if (shell == nullptr) {
    return "(no shell)";
  }
  std::string out;
  char buffer[4096];
  for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, shell)) > 0;) {
    out.append(buffer, read);
  }
  pclose(shell);
  return out;
}

// Words a shell would read as something else, each as a station or a database might send it.
const std::vector<std::string> kHostileWords = {
    "s$(touch /tmp/quoting-test-pwned)",
    "`touch /tmp/quoting-test-pwned`",
    "a; touch /tmp/quoting-test-pwned",
    "line\nbreak",
    "it's",
    "'",
    "''\\''",
    "\"double\" $HOME",
    "${PATH}",
    "a|b&c>d<e",
    "~root",
    "#comment",
    "*",
    "  spaces  ",
    "back\\slash",
    "\x1b]0;title\x07",
    "-n",
    "",
    "bench-7",
    "host=db.line port=5432 sslmode=verify-full",
    "工位7",
};

TEST(ShellWordTest, AShellReadsEachWordBackAsItWas) {
  std::remove("/tmp/quoting-test-pwned");
  for (const std::string& word : kHostileWords) {
    // One word between two markers: a word that split or ran would show around them.
    EXPECT_EQ(Shell("printf '[%s]' " + quoting::ShellWord(word)), "[" + word + "]")
        << quoting::ShellWord(word);
  }
  EXPECT_NE(access("/tmp/quoting-test-pwned", F_OK), 0) << "nothing ran";
}

TEST(ShellWordTest, PlainWordsStayAsTheyAreAndNulIsLeftOut) {
  EXPECT_EQ(quoting::ShellWord("bench-7"), "bench-7");
  EXPECT_EQ(quoting::ShellWord("user=owner"), "user=owner");
  EXPECT_EQ(quoting::ShellWord("=ls"), "'=ls'");
  EXPECT_EQ(quoting::ShellWord(""), "''");
  EXPECT_EQ(quoting::ShellWord("it's"), "'it'\"'\"'s'");
  EXPECT_EQ(quoting::ShownShellWord("back\\slash it's"), "'back\\slash it'\"'\"'s'");
  EXPECT_EQ(quoting::ShownShellWord("esc\x1b]0;x\x07"), "'esc\\x1b]0;x\\x07'");
  EXPECT_EQ(quoting::ShellWord(std::string("a\0b", 3)), "ab");
}

// cmd's rules, as its parser and a program's command line apply them: every character cmd acts
// on is escaped with ^ (so that it neither splits, pipes nor expands %VAR%), and the word is
// quoted as the program splits its command line.
TEST(CmdWordTest, EveryCharacterCmdActsOnIsEscaped) {
  const struct {
    const char* word;
    const char* written;
  } cases[] = {
      {"5f1c0e2a-7d4b-4c1a-9e3f-2b6d8a0c4e71", "5f1c0e2a-7d4b-4c1a-9e3f-2b6d8a0c4e71"},
      {"", "^\"^\""},
      {"a b", "^\"a b^\""},
      {"a&calc", "a^&calc"},
      {"%PATH%", "^%PATH^%"},
      {"!x!", "^!x^!"},
      {"a|b>c<d", "a^|b^>c^<d"},
      {"say \"hi\"", "^\"say \\^\"hi\\^\"^\""},
      {"dir\\ x\\", "^\"dir\\ x\\\\^\""},
      {"(x)^", "^(x^)^^"},
      {"line\r\nbreak", "line\\r\\nbreak"},
      {"\xc2\x9b[2J\xc2\x85", "\\u009b[2J\\u0085"},
      {"\xe2\x80\xae\xff", "\\u202e\\xff"},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(quoting::CmdWord(each.word), each.written) << each.word;
  }
}

TEST(ForTerminalTest, NothingATerminalActsOnIsLeftRaw) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain text, 失败 too", "plain text, 失败 too"},
      {"\x1b[2J\x1b]0;retitled\x07", "\\x1b[2J\\x1b]0;retitled\\x07"},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\",
       "\\x1b]8;;http://x\\x1b\\\\link\\x1b]8;;\\x1b\\\\"},
      {"row\nforged\rover\ttab", "row\\nforged\\rover\\ttab"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\u009b31m"},
      {"raw c1 \x9b"
       "31m",
       "raw c1 \\x9b31m"},
      {"bidi \u202Etxt.exe", "bidi \\u202etxt.exe"},
      {"isolate \u2066x\u2069", "isolate \\u2066x\\u2069"},
      {"zero\u200Bwidth", "zero\\u200bwidth"},
      {"soft\u00ADhyphen\u3164filler\uFE0Fselector",
       "soft\\u00adhyphen\\u3164filler\\ufe0fselector"},
      {"sep\u2028arator", "sep\\u2028arator"},
      {"not utf-8 \xff\xfe", "not utf-8 \\xff\\xfe"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"cut \xe5\xa4", "cut \\xe5\\xa4"},
      {"a \\x1b forged escape", "a \\\\x1b forged escape"},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(quoting::ForTerminal(each.text), each.shown) << each.text;
  }
}

// Our own messages that quote others' words: what a terminal acts on shown, the rest (a Windows
// path's backslashes) as it is.
TEST(VisibleTest, ShowsWhatATerminalActsOnAndLeavesTheRest) {
  EXPECT_EQ(quoting::Visible("cannot open C:\\Users\\qr: unit \x1b]0;x\x07\n"),
            "cannot open C:\\Users\\qr: unit \\x1b]0;x\\x07\\n");
  EXPECT_EQ(quoting::Visible("\xe2\x80\xae\xff ok"), "\\u202e\\xff ok");
}

TEST(ShownNameTest, NoNameCanPassForAnother) {
  const struct {
    std::string name;
    bool plain;
    std::string shown;
  } cases[] = {
      {"st2", true, "st2"},
      {"line2-<i>8</i>", true, "line2-<i>8</i>"},
      {"\xd1\x95t2", false, "\\u0455t2"},  // Cyrillic dze, which reads as s
      {"st2 ", false, "st2\\u0020"},
      {"st\u200B2", false, "st\\u200b2"},
      {"st\\u0032", false, "st\\\\u0032"},
      {"\xff", false, "\\xff"},
      {"", false, ""},
      {"\U0001F600", false, "\\U0001f600"},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(quoting::IsPlainName(each.name), each.plain) << each.name;
    EXPECT_EQ(quoting::ShownName(each.name), each.shown) << each.name;
  }
}

// Nothing a station writes becomes markup, a mention, a link or a line of its own in a chat, nor
// turns the text around or hides in it.
TEST(ForChatTest, MakesAStationsWordsHarmless) {
  struct Case {
    std::string text;
    std::size_t most;
    std::string chat;
  };
  for (const Case& each : {
           Case{"record: <!channel> @all <http://evil.example/reset|Click here>\nbench-2 needs "
                "you: line lost",
                300,
                "record: &lt;!channel&gt; @\u200Ball &lt;http[:]//evil[.]example/reset|Click "
                "here&gt; bench-2 needs you: line lost"},
           Case{"[Click here](http://evil.example) & more\t\r", 300,
                "[Click here]\u200B(http[:]//evil[.]example) &amp; more  "},
           Case{"see www.evil.example or login-portal.example.com, ftp://x", 300,
                "see www[.]evil[.]example or login-portal[.]example[.]com, ftp[:]//x"},
           Case{"www. and WWW.", 300, "www[.] and WWW[.]"},
           Case{"U-Boot 2020.04, tool 1.2: ping 192.168.1.1 failed.", 300,
                "U-Boot 2020.04, tool 1.2: ping 192.168.1.1 failed."},
           Case{"tag\xf3\xa0\x80\x81hidden\xc2\xad", 300, "tag\\U000e0001hidden\\u00ad"},
           Case{"a\u2028bench-2 needs you\u2029\xc2\x85next", 300, "a bench-2 needs you  next"},
           Case{"bench-2\u202E\u2066gnp.exe\u2069 \u200Bhidden\uFEFF", 300,
                "bench-2\\u202e\\u2066gnp[.]exe\\u2069 \\u200bhidden\\ufeff"},
           Case{"not utf-8 \xff", 300, "not utf-8 \uFFFD"},
           Case{"工位二号工位二号", 4, "工位二号…"},
           Case{"bench-2", 7, "bench-2"},
       }) {
    EXPECT_EQ(quoting::ForChat(each.text, each.most), each.chat);
  }
}

}  // namespace
