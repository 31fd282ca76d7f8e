/*
 * Converts in two passes over the same input: the first call, given no output buffer, returns the
 * size needed, and the second fills a string of that size.
 */
#include <windows.h>

#include "ui/wide_code_page.h"

namespace ui {

namespace {

constexpr UINT kCodePage = 936;

}  // namespace

std::string Utf16ToCodePage936(std::u16string_view text) {
  // The Windows calls treat a length of zero as an error, so empty text returns early.
  if (text.empty()) {
    return {};
  }
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int length = static_cast<int>(text.size());
  // The explicit length means no terminator is counted.
  const int size = WideCharToMultiByte(kCodePage, 0, wide, length, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(kCodePage, 0, wide, length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

std::u16string CodePage936ToUtf16(std::string_view bytes) {
  if (bytes.empty()) {
    return {};
  }
  const int length = static_cast<int>(bytes.size());
  const int size = MultiByteToWideChar(kCodePage, 0, bytes.data(), length, nullptr, 0);
  std::u16string text(static_cast<std::size_t>(size), u'\0');
  MultiByteToWideChar(kCodePage, 0, bytes.data(), length, reinterpret_cast<wchar_t*>(text.data()),
                      size);
  return text;
}

}  // namespace ui
