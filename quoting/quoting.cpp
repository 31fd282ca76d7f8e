#include "quoting/quoting.h"

#include <cstdio>

// Hand-written: quoting is a few rules of each shell and terminal, and the standard library has
// none of them. The decoder is UTF-8's own definition (RFC 3629), kept here so that this folder
// needs nothing beyond the standard library.

namespace quoting {

namespace {

std::string Hex(unsigned value, int digits, const char* prefix) {
  char text[16];
  std::snprintf(text, sizeof text, "%s%0*x", prefix, digits, value);
  return text;
}

// A code point as an escape: \u0085, \U0001f600.
std::string CodeEscape(char32_t code) {
  return code > 0xFFFF ? Hex(static_cast<unsigned>(code), 8, "\\U")
                       : Hex(static_cast<unsigned>(code), 4, "\\u");
}

// Around a dot that a chat would take for a host name's: a letter or a digit before it (or a
// byte of a character beyond ASCII), a letter after it (or such a byte); "2020.04" is no name.
bool WordCharacter(char c, bool before) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (before && c >= '0' && c <= '9');
}

bool EndsWithWww(std::string_view text) {
  return text.size() >= 3 && (text[text.size() - 1] | 0x20) == 'w' &&
         (text[text.size() - 2] | 0x20) == 'w' && (text[text.size() - 3] | 0x20) == 'w';
}

}  // namespace

Character CharacterAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  if (first < 0x80) {
    return {first, 1, true};
  }
  std::size_t length = 0;
  char32_t code = 0;
  char32_t least = 0;
  if ((first & 0xE0) == 0xC0) {
    length = 2;
    code = first & 0x1F;
    least = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3;
    code = first & 0x0F;
    least = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4;
    code = first & 0x07;
    least = 0x10000;
  } else {
    return {first, 1, false};
  }
  if (at + length > text.size()) {
    return {first, 1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      return {first, 1, false};
    }
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return {first, 1, false};
  }
  return {code, length, true};
}

bool Unseen(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) ||  // C0, DEL, C1
         c == 0x00AD || c == 0x034F ||            // soft hyphen, combining grapheme joiner
         c == 0x061C ||                           // Arabic letter mark
         c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 ||  // Hangul fillers
         c == 0x17B4 || c == 0x17B5 ||      // Khmer vowels that show nothing
         (c >= 0x180B && c <= 0x180F) ||    // Mongolian selectors and vowel separator
         (c >= 0x200B && c <= 0x200F) ||    // zero-width characters, LRM, RLM
         (c >= 0x2028 && c <= 0x202E) ||    // separators, embeddings and overrides
         (c >= 0x2060 && c <= 0x206F) ||    // word joiner, invisible operators, isolates
         (c >= 0xFE00 && c <= 0xFE0F) ||    // variation selectors
         c == 0xFEFF ||                     // byte order mark
         (c >= 0xFFF9 && c <= 0xFFFB) ||    // interlinear annotation
         (c >= 0x1D173 && c <= 0x1D17A) ||  // musical format characters
         (c >= 0xE0000 && c <= 0xE0FFF);    // tags, variation selectors supplement
}

std::string ShellWord(std::string_view word) {
  static constexpr std::string_view kPlain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./:@%+=,-";
  std::string kept;
  for (const char c : word) {
    if (c != '\0') {
      kept += c;
    }
  }
  // A leading = is a path to some shells (zsh): such a word is quoted too.
  if (!kept.empty() && kept.front() != '=' && kept.find_first_not_of(kPlain) == std::string::npos) {
    return kept;
  }
  std::string quoted = "'";
  for (const char c : kept) {
    quoted += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
  }
  return quoted + "'";
}

std::string ShownShellWord(std::string_view word) {
  return Visible(ShellWord(word));
}

std::string Visible(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Character character = CharacterAt(text, at);
    const std::string_view raw = text.substr(at, character.length);
    shown += !character.valid || Unseen(character.code) ? ForTerminal(raw) : std::string(raw);
    at += character.length;
  }
  return shown;
}

std::string ForChat(std::string_view text, std::size_t most) {
  std::string safe;
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Character character = CharacterAt(text, at);
    const std::string_view raw = text.substr(at, character.length);
    const std::string_view rest = text.substr(at);
    at += character.length;
    if (++characters > most) {
      return safe + "\u2026";
    }
    const char32_t c = character.code;
    if (!character.valid) {
      safe += "\uFFFD";
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      safe += ' ';  // a line of its own, in a chat
    } else if (Unseen(c)) {
      safe += ForTerminal(raw);  // a bidi control or a zero-width character, shown
    } else if (c == '&') {
      safe += "&amp;";
    } else if (c == '<') {
      safe += "&lt;";
    } else if (c == '>') {
      safe += "&gt;";
    } else if (c == '@') {
      safe += "@\u200B";
    } else if (c == '(' && !safe.empty() && safe.back() == ']') {
      safe += "\u200B(";
    } else if (c == ':' && rest.starts_with("://")) {
      safe += "[:]";  // no address a chat makes a link of
    } else if (c == '.' && !safe.empty() && WordCharacter(safe.back(), true) &&
               ((rest.size() > 1 && WordCharacter(rest[1], false)) || EndsWithWww(safe))) {
      safe += "[.]";  // a name a chat would take for a host's (www., evil.example)
    } else {
      safe += raw;
    }
  }
  return safe;
}

std::string CmdWord(std::string_view word) {
  // What no reader should meet raw first: cmd would end the command at a line break.
  std::string text;
  for (std::size_t at = 0; at < word.size();) {
    const Character character = CharacterAt(word, at);
    const bool unseen = !character.valid || Unseen(character.code);
    text += unseen ? ForTerminal(word.substr(at, character.length))
                   : std::string(word.substr(at, character.length));
    at += character.length;
  }
  // As a program's command line is split (CommandLineToArgvW and the C runtime alike).
  std::string argument;
  if (!text.empty() && text.find_first_of(" \t\v\"") == std::string::npos) {
    argument = text;
  } else {
    argument = "\"";
    std::size_t backslashes = 0;
    for (const char c : text) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      argument.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
      backslashes = 0;
      argument += c;
    }
    argument.append(2 * backslashes, '\\');
    argument += '"';
  }
  // Then for cmd itself, which reads % and ! even inside quotes.
  std::string escaped;
  for (const char c : argument) {
    if (std::string_view("()%!^\"<>&|").find(c) != std::string_view::npos) {
      escaped += '^';
    }
    escaped += c;
  }
  return escaped;
}

std::string LocalShellWord(std::string_view word) {
#ifdef _WIN32
  return CmdWord(word);
#else
  return ShellWord(word);
#endif
}

std::string ForTerminal(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Character character = CharacterAt(text, at);
    if (!character.valid) {
      shown += Hex(static_cast<unsigned char>(text[at]), 2, "\\x");
    } else if (character.code == '\\') {
      shown += "\\\\";
    } else if (character.code == '\n') {
      shown += "\\n";
    } else if (character.code == '\r') {
      shown += "\\r";
    } else if (character.code == '\t') {
      shown += "\\t";
    } else if (character.code < 0x80 && Unseen(character.code)) {
      shown += Hex(static_cast<unsigned>(character.code), 2, "\\x");
    } else if (Unseen(character.code)) {
      shown += CodeEscape(character.code);
    } else {
      shown += text.substr(at, character.length);
    }
    at += character.length;
  }
  return shown;
}

bool IsPlainName(std::string_view name) {
  if (name.empty()) {
    return false;
  }
  for (const char c : name) {
    if (c <= ' ' || c > '~' || c == '\\') {
      return false;
    }
  }
  return true;
}

std::string ShownName(std::string_view name) {
  if (IsPlainName(name)) {
    return std::string(name);
  }
  std::string shown;
  for (std::size_t at = 0; at < name.size();) {
    const Character character = CharacterAt(name, at);
    if (!character.valid) {
      shown += Hex(static_cast<unsigned char>(name[at]), 2, "\\x");
    } else if (character.code == '\\') {
      shown += "\\\\";
    } else if (character.code > ' ' && character.code <= '~') {
      shown += static_cast<char>(character.code);
    } else {
      shown += CodeEscape(character.code);
    }
    at += character.length;
  }
  return shown;
}

}  // namespace quoting
