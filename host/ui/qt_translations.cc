#include "host/ui/qt_translations.h"

#include <QLibraryInfo>
#include <QTranslator>

namespace tw::ui {

bool installGermanQtTranslations(QCoreApplication& app) {
  auto* translator = new QTranslator(&app);
  // Every text of the host is German whatever the session's locale, so Qt's are as well.
  if (!translator->load(QStringLiteral("qtbase_de"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

}  // namespace tw::ui
