// quoting/'s writers on arbitrary bytes, each held to its promise: a shell reads ShellWord's word
// back as the word; ForTerminal's text holds nothing a terminal acts on and gives its text back;
// ShownName's name is printable and gives its name back; cmd acts on nothing in CmdWord's word.
// A broken rule stops the fuzzer with the input saved.
#include <wordexp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "quoting/quoting.h"

namespace {

[[noreturn]] void Broken(const char* rule, std::string_view written) {
  std::fprintf(stderr, "broken rule: %s\nwritten: %s\n", rule,
               quoting::ForTerminal(written).c_str());
  std::abort();
}

// UTF-8 as RFC 3629 defines it, written here again so that the check does not lean on the
// decoder it checks: the length of the character at `at`, or 0 where the bytes there are no
// character (overlong, a surrogate, past U+10FFFF, cut short, a stray continuation byte).
std::size_t Utf8Length(std::string_view text, std::size_t at, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  const std::size_t length = first < 0x80                     ? 1
                             : first >= 0xC2 && first <= 0xDF ? 2
                             : first >= 0xE0 && first <= 0xEF ? 3
                             : first >= 0xF0 && first <= 0xF4 ? 4
                                                              : 0;
  if (length == 0 || at + length > text.size()) {
    return 0;
  }
  code = length == 1 ? first : first & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      return 0;
    }
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return length;
}

std::string Utf8(char32_t code) {
  std::string bytes;
  if (code < 0x80) {
    bytes += static_cast<char>(code);
  } else if (code < 0x800) {
    bytes += static_cast<char>(0xC0 | (code >> 6));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    bytes += static_cast<char>(0xE0 | (code >> 12));
    bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    bytes += static_cast<char>(0xF0 | (code >> 18));
    bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  }
  return bytes;
}

std::optional<unsigned> Hex(std::string_view text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) {
      return std::nullopt;  // the writers use small letters only
    }
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

// The text an escaped one was made from, reading \\, \n, \r, \t, \xHH (a byte), \uHHHH and
// \UHHHHHHHH (a code point, as UTF-8), every other character as itself; nothing where an escape
// is none of these. That every text read back is the one written makes the writer injective.
std::optional<std::string> Unescaped(std::string_view text) {
  std::string bytes;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != '\\') {
      bytes += text[at++];
      continue;
    }
    if (at + 1 >= text.size()) {
      return std::nullopt;
    }
    const char kind = text[at + 1];
    const std::string_view simple = kind == '\\'  ? "\\"
                                    : kind == 'n' ? "\n"
                                    : kind == 'r' ? "\r"
                                    : kind == 't' ? "\t"
                                                  : "";
    if (!simple.empty()) {
      bytes += simple;
      at += 2;
      continue;
    }
    const std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    const std::optional<unsigned> value = digits == 0 ? std::nullopt : Hex(text, at + 2, digits);
    if (!value || (kind != 'x' && *value > 0x10FFFF)) {
      return std::nullopt;
    }
    bytes += kind == 'x' ? std::string(1, static_cast<char>(*value)) : Utf8(*value);
    at += 2 + digits;
  }
  return bytes;
}

// (1) A POSIX shell's word expansion, without command substitution or undefined variables, makes
// ShellWord's word the one word it was (without its NUL bytes).
void ShellWordReadsBack(std::string_view word) {
  std::string kept;
  for (const char c : word) {
    if (c != '\0') {
      kept += c;
    }
  }
  const std::string quoted = quoting::ShellWord(word);
  if (quoted.find('\0') != std::string::npos) {
    Broken("ShellWord: a NUL byte", quoted);
  }
  // glibc's wordexp ends a word at an empty quoted string it begins with ('' followed by more:
  // two words where a POSIX shell reads one), which ShellWord's word for a word that begins with
  // a quote does. The same word without it is asked instead: to a shell, they are one.
  const std::string asked =
      quoted.size() > 2 && quoted.starts_with("''") ? quoted.substr(2) : quoted;
  wordexp_t words{};
  const int status = wordexp(asked.c_str(), &words, WRDE_NOCMD | WRDE_UNDEF);
  if (status != 0) {
    Broken("ShellWord: the shell's word expansion fails", quoted);
  }
  const bool one = words.we_wordc == 1 && words.we_wordv[0] == kept;
  wordfree(&words);
  if (!one) {
    Broken("ShellWord: the shell reads another word, or several", quoted);
  }
}

// (2) ForTerminal's text is UTF-8 without a control byte, a C1 byte of its own or any character
// no reader should meet raw, and gives the text back.
void ForTerminalShowsAndGivesBack(std::string_view text) {
  const std::string shown = quoting::ForTerminal(text);
  for (std::size_t at = 0; at < shown.size();) {
    char32_t code = 0;
    const std::size_t length = Utf8Length(shown, at, code);
    if (length == 0) {
      Broken("ForTerminal: bytes that are not UTF-8 (or a C1 byte of its own)", shown);
    }
    if (code < 0x20 || code == 0x7F || quoting::Unseen(code)) {
      Broken("ForTerminal: a control or unseen character", shown);
    }
    at += length;
  }
  if (Unescaped(shown) != std::string(text)) {
    Broken("ForTerminal: does not read back as its text", shown);
  }
}

// (3) ShownName's name is empty only for an empty name, otherwise printable ASCII without a
// space (a plain name as it is; another with backslash escapes, which no plain name holds), and
// gives the name back.
void ShownNameIsPrintableAndGivesBack(std::string_view name) {
  const std::string shown = quoting::ShownName(name);
  if (shown.empty() != name.empty()) {
    Broken("ShownName: empty for a name, or not for none", shown);
  }
  for (const char c : shown) {
    if (c <= ' ' || c > '~') {
      Broken("ShownName: a character that is not printable ASCII", shown);
    }
  }
  if (quoting::IsPlainName(name) ? shown != name : quoting::IsPlainName(shown)) {
    Broken("ShownName: a plain name changed, or another passes for a plain one", shown);
  }
  if (Unescaped(shown) != std::string(name)) {
    Broken("ShownName: does not read back as its name", shown);
  }
}

// (4) cmd acts on nothing in CmdWord's word: it holds no control character (C0, DEL, C1), and
// each character cmd acts on is escaped with ^.
void CmdWordActsOnNothing(std::string_view word) {
  static constexpr std::string_view kActsOn = "()%!^\"<>&|";
  const std::string written = quoting::CmdWord(word);
  for (std::size_t at = 0; at < written.size();) {
    char32_t code = 0;
    const std::size_t length = Utf8Length(written, at, code);
    if (length > 0 && (code < 0x20 || (code >= 0x7F && code <= 0x9F))) {
      Broken("CmdWord: a control character", written);
    }
    if (written[at] == '^') {
      if (at + 1 >= written.size() || kActsOn.find(written[at + 1]) == std::string_view::npos) {
        Broken("CmdWord: a ^ that escapes nothing cmd acts on", written);
      }
      at += 2;
      continue;
    }
    if (kActsOn.find(written[at]) != std::string_view::npos) {
      Broken("CmdWord: a character cmd acts on, not escaped", written);
    }
    at += length > 0 ? length : 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ShellWordReadsBack(bytes);
  ForTerminalShowsAndGivesBack(bytes);
  ShownNameIsPrintableAndGivesBack(bytes);
  CmdWordActsOnNothing(bytes);
  return 0;
}
