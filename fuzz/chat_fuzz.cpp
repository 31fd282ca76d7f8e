// quoting::ForChat on arbitrary bytes, held to its promise: what a chat takes is UTF-8 with no
// markup (<, >, an & that starts no entity, a link of brackets), no mention (an @ without the
// zero-width space after it), no address a chat makes a link of (://, www., a host's name), no line
// of its own (a control character or a line or paragraph separator) and nothing that turns the text
// around or hides in it (the zero-width space only where ForChat puts it), cut where it says. A
// broken rule stops the fuzzer with the input saved.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quoting/quoting.h"

namespace {

[[noreturn]] void Broken(const char* rule, std::string_view text) {
  std::fprintf(stderr, "broken rule: %s\nchat text: %s\n", rule,
               quoting::ForTerminal(text).c_str());
  std::abort();
}

constexpr std::string_view kZeroWidthSpace = "\xe2\x80\x8b";
constexpr std::string_view kEllipsis = "\xe2\x80\xa6";

bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) {
    return false;
  }
  for (std::size_t i = 0; i < word.size(); ++i) {
    if ((text[at + i] | 0x20) != word[i]) {
      return false;
    }
  }
  return true;
}

void Check(std::string_view chat) {
  for (std::size_t at = 0; at < chat.size();) {
    const quoting::Character character = quoting::CharacterAt(chat, at);
    if (!character.valid) {
      Broken("a byte that is not UTF-8", chat);
    }
    const char32_t c = character.code;
    if (c == 0x200B) {
      const bool after_mention = at > 0 && chat[at - 1] == '@';
      const bool before_bracket =
          at > 0 && chat[at - 1] == ']' && chat.substr(at + character.length).starts_with("(");
      if (!after_mention && !before_bracket) {
        Broken("a zero-width space ForChat did not put there", chat);
      }
    } else if (quoting::Unseen(c)) {
      Broken("a control, separator, bidi or zero-width character", chat);
    }
    if (c == '<' || c == '>') {
      Broken("markup", chat);
    }
    const std::string_view rest = chat.substr(at);
    if (c == '&' && !rest.starts_with("&amp;") && !rest.starts_with("&lt;") &&
        !rest.starts_with("&gt;")) {
      Broken("an & that starts no entity", chat);
    }
    if (c == '@' && !rest.substr(1).starts_with(kZeroWidthSpace)) {
      Broken("a mention", chat);
    }
    if (rest.starts_with("](")) {
      Broken("a link of brackets", chat);
    }
    if (rest.starts_with("://") || StartsWithNoCase(chat, at, "www.")) {
      Broken("an address a chat makes a link of", chat);
    }
    if (c == '.' && at > 0 && at + 1 < chat.size() &&
        std::isalnum(static_cast<unsigned char>(chat[at - 1])) != 0 &&
        std::isalpha(static_cast<unsigned char>(chat[at + 1])) != 0) {
      Broken("a host's name a chat makes a link of", chat);
    }
    at += character.length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  // The first byte says how many characters the chat takes at most.
  const std::size_t most = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t input_characters = 0;
  for (std::size_t at = 0; at < text.size(); at += quoting::CharacterAt(text, at).length) {
    ++input_characters;
  }
  const std::string chat = quoting::ForChat(text, most);
  std::string_view body = chat;
  if (input_characters > most) {
    if (!body.ends_with(kEllipsis)) {
      Broken("a text longer than its most, not cut", chat);
    }
    body.remove_suffix(kEllipsis.size());
  }
  Check(body);
  return 0;
}
