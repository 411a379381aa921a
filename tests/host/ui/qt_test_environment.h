// One QApplication on Qt's offscreen platform for every test of the tray, and small helpers to
// let queued work arrive and to find the window a test expects.
#pragma once

#include <QApplication>
#include <QString>
#include <QWidget>
#include <string>

namespace tw::ui::test {

// Delivers every queued call and deferred deletion, a few rounds deep, so results posted by a
// result handler arrive too. Runs no timers that are not already due.
void settle();

// The visible top-level widget with this object name, or null.
QWidget* visibleWindow(const QString& objectName);

template <typename Widget>
Widget* visibleWindowAs(const QString& objectName) {
  return dynamic_cast<Widget*>(visibleWindow(objectName));
}

// Every visible top-level widget; a test ends with none left open.
int visibleWindowCount();

// The text of the first QR code found in the image, empty when none decodes.
std::string decodeQRCode(const class QImage& image);

// Where screenshots and other test artefacts go (in the build tree).
QString artefactDirectory();

}  // namespace tw::ui::test
