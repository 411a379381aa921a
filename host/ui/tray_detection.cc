/*
 * Tells whether the desktop can show a tray icon. It asks the supplied XEmbed probe first and
 * otherwise asks the session bus's StatusNotifierWatcher. trayDetector wraps both in one callable
 * that probes afresh on each call.
 */
#include "host/ui/tray_detection.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace tw::ui {

bool statusNotifierHostRegistered() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  return statusNotifierHostRegistered(bus);
}

bool statusNotifierHostRegistered(QDBusConnection& bus) {
  if (!bus.isConnected()) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(
      QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QStringLiteral("org.kde.StatusNotifierWatcher")
      << QStringLiteral("IsStatusNotifierHostRegistered");
  // Keeps the bus from activating a watcher service just to answer this question.
  get.setAutoStartService(false);
  // Blocks the calling thread for at most 250 ms.
  const QDBusMessage reply = bus.call(get, QDBus::Block, 250);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  const QVariant value = reply.arguments().front().value<QDBusVariant>().variant();
  // A reply that is not a boolean, such as the string "true", counts as no host registered.
  return value.typeId() == QMetaType::Bool && value.toBool();
}

std::function<bool()> trayDetector(std::function<bool()> xembedManagerPresent) {
  return [xembed = std::move(xembedManagerPresent)] {
    return (xembed && xembed()) || statusNotifierHostRegistered();
  };
}

}  // namespace tw::ui
