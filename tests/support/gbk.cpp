#include "tests/support/gbk.h"

#include <iconv.h>

#include <stdexcept>
#include <vector>

std::string Gbk(const std::string& utf8) {
  iconv_t converter = iconv_open("GBK", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    throw std::runtime_error("no UTF-8 to GBK converter");
  }
  std::string input = utf8;
  std::vector<char> output(input.size() * 2 + 4);
  char* in = input.data();
  std::size_t in_left = input.size();
  char* out = output.data();
  std::size_t out_left = output.size();
  const std::size_t result = iconv(converter, &in, &in_left, &out, &out_left);
  iconv_close(converter);
  if (result == static_cast<std::size_t>(-1)) {
    throw std::runtime_error("text not representable in GBK");
  }
  return std::string(output.data(), output.size() - out_left);
}
