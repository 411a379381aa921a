// tellwind-viewer: the desktop's tablet. "--headless" runs the scripted mode before any Qt
// object exists, so it needs no display.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstring>

#include "client/discovery/avahi_host_browser.h"
#include "client/identity/viewer_identity.h"
#include "client/viewer/headless.h"
#include "client/viewer/main_window.h"
#include "client/viewer/viewer_texts.h"
#include "host/ui/qt_translations.h"

int main(int argc, char** argv) {
  // "--headless" is found at any position, and the full argv is passed on, since
  // parseHeadlessOptions skips that flag wherever it stands.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) {
      return tw::client::runHeadless(argc, argv);
    }
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("tellwind-viewer"));
  tw::ui::installGermanQtTranslations(app);

  // The same directory both holds the identity and becomes dataDirectory, where the main window
  // keeps its paired-host store.
  const auto directory = tw::client::IdentityStore::defaultDirectory();
  auto identity = tw::client::IdentityStore(directory).loadOrCreate();
  // The failure goes both to standard error and to a dialog, and the program exits with 1 before
  // any main window exists.
  if (!identity) {
    const std::string why = identity.error().message();
    std::fprintf(stderr, "tellwind-viewer: %s\n", why.c_str());
    QMessageBox::critical(nullptr, QString::fromUtf8(tw::client::texts::productName),
                          QString::fromUtf8(tw::client::texts::identityFailedMessage) +
                              QStringLiteral("\n\n") + QString::fromStdString(why));
    return 1;
  }

  tw::client::ViewerEnvironment environment;
  environment.identity = std::move(*identity);
  environment.dataDirectory = directory;
  // A factory, not a running browser: the main window calls it once in its constructor with its
  // own callbacks.
  environment.browse = [](tw::client::HostBrowserCallbacks callbacks) {
    return tw::client::AvahiHostBrowser::start(std::move(callbacks));
  };
  tw::client::MainWindow window(std::move(environment));
  window.show();
  // The window lives on main's stack, so it is destroyed after the event loop returns.
  return app.exec();
}
