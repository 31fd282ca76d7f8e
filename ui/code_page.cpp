#include "ui/code_page.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <QStringDecoder>
#include <QStringEncoder>
#endif

namespace ui {

#ifdef _WIN32

// Qt on Windows converts only Unicode encodings by itself; the system converts code page 936.
std::string ToCodePage(const QString& text) {
  const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
  const int length = static_cast<int>(text.size());
  if (length == 0) {
    return {};
  }
  const int size = WideCharToMultiByte(936, 0, wide, length, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(936, 0, wide, length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

QString FromCodePage(const std::string& bytes) {
  const int length = static_cast<int>(bytes.size());
  if (length == 0) {
    return {};
  }
  const int size = MultiByteToWideChar(936, 0, bytes.data(), length, nullptr, 0);
  QString text(size, Qt::Uninitialized);
  MultiByteToWideChar(936, 0, bytes.data(), length, reinterpret_cast<wchar_t*>(text.data()), size);
  return text;
}

#else

// Qt converts GBK through ICU on this platform. Opening a converter costs more than converting
// a console chunk, so each thread keeps one of each.
std::string ToCodePage(const QString& text) {
  thread_local QStringEncoder encoder("GBK", QStringConverter::Flag::Stateless);
  const QByteArray bytes = encoder.encode(text);
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString FromCodePage(const std::string& bytes) {
  thread_local QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
  return decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

#endif

}  // namespace ui
