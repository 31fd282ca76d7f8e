#include "ui/code_page.h"

#ifdef _WIN32
#include "ui/wide_code_page.h"
#else
#include <QStringDecoder>
#include <QStringEncoder>
#endif

namespace ui {

#ifdef _WIN32

// Qt on Windows converts only Unicode encodings by itself; the system converts code page 936.
std::string ToCodePage(const QString& text) {
  return Utf16ToCodePage936(text.toStdU16String());
}

QString FromCodePage(const std::string& bytes) {
  return QString::fromStdU16String(CodePage936ToUtf16(bytes));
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
