#pragma once

#include <string>
#include <string_view>

namespace ui {

// Code page 936 (GBK) to and from UTF-16 through the Windows conversion calls; characters the
// code page cannot hold become '?', bytes that are no GBK character become U+FFFD or '?', as
// Windows converts them. Windows only.
std::string Utf16ToCodePage936(std::u16string_view text);
std::u16string CodePage936ToUtf16(std::string_view bytes);

}  // namespace ui
