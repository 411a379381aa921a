// Qt's own texts (standard buttons, text field menus) in German, to match the host's texts.
#pragma once

#include <QCoreApplication>

namespace tw::ui {

// Loads qtbase_de from Qt's translations directory and installs it on `app`, which owns it.
// False when the translation is not installed; Qt's texts then stay English.
bool installGermanQtTranslations(QCoreApplication& app);

}  // namespace tw::ui
