/*
 * Rewrites normalised text in one pass; only the flag for a just-finished CR LF outlives the call.
 */
#include "run/console_text.h"

namespace run {

std::u16string ConsoleText::Shown(std::u16string_view normalised) {
  std::u16string shown;
  shown.reserve(normalised.size());
  for (std::size_t i = 0; i < normalised.size(); ++i) {
    const char16_t unit = normalised[i];
    if (unit == u'\r' && i + 1 < normalised.size() && normalised[i + 1] == u'\n') {
      shown += u'\n';
      ++i;
      after_line_break_ = true;
      continue;
    }
    // CR LF LF gives one break, but a further LF gives another, as the flag is cleared.
    const bool belongs_to_line_break = unit == u'\n' && after_line_break_;
    after_line_break_ = false;
    if (!belongs_to_line_break) {
      shown += unit == u'\0' ? u'\u2400' : unit;
    }
  }
  return shown;
}

}  // namespace run
