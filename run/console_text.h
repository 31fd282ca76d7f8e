#pragma once

#include <string>
#include <string_view>

namespace run {

// How the console log shows the device's lines, kept across chunks. After normalisation the
// device's CR LF reads CR LF LF and its lone CR reads CR LF: each CR LF shows as one line break,
// and one LF right after it (possibly at the start of the next chunk) belongs to it. Other LFs
// break lines too. NUL bytes show as the symbol for NUL (U+2400). Works on the text already
// converted from the code page: CR, LF and NUL are single units there as in code page 936.
class ConsoleText {
 public:
  // The text to add to the log for one normalised chunk.
  std::u16string Shown(std::u16string_view normalised);
  // The log was emptied or restarted: nothing carries over from the chunk before.
  void Restart() { after_line_break_ = false; }

 private:
  bool after_line_break_ = false;
};

}  // namespace run
