/*
 * Converts whole strings between UTF-8 and GBK through iconv, with one helper for both directions.
 * Text that cannot be converted throws instead of coming back shortened.
 */
#include "tests/support/gbk.h"

#include <iconv.h>

#include <stdexcept>
#include <vector>

namespace {

std::string Converted(const std::string& text, const char* from, const char* to) {
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    throw std::runtime_error(std::string("no converter from ") + from + " to " + to);
  }
  std::string input = text;
  // A two-byte GBK character takes at most three bytes in UTF-8, so 4 bytes of input need 6 of the
  // 12 given here.
  std::vector<char> output(input.size() * 2 + 4);
  char* in = input.data();
  std::size_t in_left = input.size();
  char* out = output.data();
  std::size_t out_left = output.size();
  const std::size_t result = iconv(converter, &in, &in_left, &out, &out_left);
  iconv_close(converter);
  if (result == static_cast<std::size_t>(-1)) {
    throw std::runtime_error(std::string("text not representable in ") + to);
  }
  // What was not used is taken off the buffer's size.
  return std::string(output.data(), output.size() - out_left);
}

}  // namespace

std::string Gbk(const std::string& utf8) {
  return Converted(utf8, "UTF-8", "GBK");
}

std::string Utf8FromGbk(const std::string& gbk) {
  return Converted(gbk, "GBK", "UTF-8");
}
