#pragma once

#include <QLocale>

class QCoreApplication;
class QTranslator;

namespace ui {

// Puts Qt's own texts (the standard buttons of the close question and of the error box, the
// entry fields' context menu) in the language of the PC, from Qt's translation files: those in
// "translations" beside the program (the Windows package ships the Chinese ones), else Qt's
// own. The tool's own captions are fixed and do not change. Returns the translator installed,
// owned by the application, or null when there is none for the language.
QTranslator* LoadQtTranslations(QCoreApplication& application,
                                const QLocale& locale = QLocale::system());

}  // namespace ui
