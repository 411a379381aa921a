/*
 * Works out where the user's XDG autostart entry lives and what it says, then writes or removes
 * it. autostartEntryPath picks the directory through an injected environment lookup.
 * autostartEntryText fills a fixed template, with the program passed through desktopExecValue,
 * which applies Exec quoting first and string-value escaping second. XdgAutostartEntry binds one
 * path and one program, and turns each file operation that fails into a LoginItemFailure;
 * description formats that failure's German text with its path.
 */
#include "host/ui/login_item.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "host/ui/ui_texts.h"

namespace tw::ui {
namespace {

// Characters that force quoting of an Exec argument.
bool isReservedInExec(QChar c) {
  // A single one of these characters anywhere in the program makes desktopExecValue quote the
  // whole argument.
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  return reserved.contains(c);
}

// Escapes of the "string" value type, which a reader undoes before it splits the Exec line.
QString escapeStringValue(const QString& value) {
  QString out;
  out.reserve(value.size());
  // The escapes are applied per character. For example, a real line break becomes the two
  // characters backslash and n, and a backslash is doubled.
  for (QChar c : value) {
    switch (c.unicode()) {
      case '\\':
        out += QStringLiteral("\\\\");
        break;
      case '\n':
        out += QStringLiteral("\\n");
        break;
      case '\t':
        out += QStringLiteral("\\t");
        break;
      case '\r':
        out += QStringLiteral("\\r");
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

QString LoginItemFailure::description() const {
  switch (error) {
    case LoginItemError::noConfigDirectory:
      return QString::fromUtf8(texts::autostartNoConfigDir);
    case LoginItemError::directoryFailed:
      return QString::fromUtf8(texts::autostartDirFailedFormat).arg(path);
    case LoginItemError::writeFailed:
      return QString::fromUtf8(texts::autostartWriteFailedFormat).arg(path);
    case LoginItemError::removeFailed:
      return QString::fromUtf8(texts::autostartRemoveFailedFormat).arg(path);
  }
  // This line is reached only for a value outside the enum; such a value is reported as a write
  // failure.
  return QString::fromUtf8(texts::autostartWriteFailedFormat).arg(path);
}

std::optional<QString> autostartEntryPath(const std::function<QString(const char*)>& environment) {
  QString base = environment("XDG_CONFIG_HOME");
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
    const QString home = environment("HOME");
    if (home.isEmpty() || !QDir::isAbsolutePath(home)) return std::nullopt;
    base = home + QStringLiteral("/.config");
  }
  // cleanPath folds a doubled slash. For example, base "/x/" gives "/x//autostart/…", which
  // becomes "/x/autostart/…".
  return QDir::cleanPath(base + QStringLiteral("/autostart/") +
                         QString::fromLatin1(autostartFileName));
}

QString desktopExecValue(const QString& program) {
  QString argument;
  bool quote = false;
  for (QChar c : program) {
    if (isReservedInExec(c)) quote = true;
    // Launchers read %<letter> as a field code, so a literal % must be doubled.
    if (c == u'%') {
      argument += QStringLiteral("%%");
    } else if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
      argument += u'\\';
      argument += c;
    } else {
      argument += c;
    }
  }
  // The decision to quote is made only after the whole path has been scanned.
  if (quote) argument = u'"' + argument + u'"';
  return escapeStringValue(argument);
}

QString autostartEntryText(const QString& program) {
  // The multi-argument arg fills %1 to %3 in one pass, so a % inside a substituted value, such as
  // the %% from desktopExecValue, is never substituted again.
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Version=1.4\n"
             "Name=%1\n"
             "Comment=%2\n"
             "Exec=%3\n"
             "Icon=com.morvik.tellwind.host\n"
             "Terminal=false\n"
             "X-GNOME-Autostart-enabled=true\n")
      .arg(QString::fromUtf8(texts::productName), QString::fromUtf8(texts::autostartComment),
           desktopExecValue(program));
}

XdgAutostartEntry::XdgAutostartEntry(std::optional<QString> entryPath, QString program)
    : entryPath_(std::move(entryPath)), program_(std::move(program)) {}

XdgAutostartEntry XdgAutostartEntry::forCurrentUser() {
  return XdgAutostartEntry(
      autostartEntryPath([](const char* name) { return qEnvironmentVariable(name); }),
      QCoreApplication::applicationFilePath());
}

bool XdgAutostartEntry::isEnabled() const {
  // QFileInfo::exists follows symlinks, so a dangling link reads as disabled.
  return entryPath_.has_value() && QFileInfo::exists(*entryPath_);
}

std::expected<void, LoginItemFailure> XdgAutostartEntry::enable() {
  if (!entryPath_) return std::unexpected(LoginItemFailure{LoginItemError::noConfigDirectory, {}});
  const QString directory = QFileInfo(*entryPath_).absolutePath();
  // mkpath also succeeds when the directory already exists.
  if (!QDir().mkpath(directory)) {
    return std::unexpected(LoginItemFailure{LoginItemError::directoryFailed, directory});
  }
  // A crash or full disk mid-write leaves the old entry (or none), never a truncated one that a
  // session manager would run half-read.
  QSaveFile file(*entryPath_);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
    return std::unexpected(LoginItemFailure{LoginItemError::writeFailed, *entryPath_});
  }
  const QByteArray bytes = autostartEntryText(program_).toUtf8();
  // A short write and a failed commit are both writeFailed. An uncommitted QSaveFile discards its
  // temporary file and leaves the old entry as it was.
  if (file.write(bytes) != bytes.size() || !file.commit()) {
    return std::unexpected(LoginItemFailure{LoginItemError::writeFailed, *entryPath_});
  }
  return {};
}

std::expected<void, LoginItemFailure> XdgAutostartEntry::disable() {
  if (!entryPath_) return std::unexpected(LoginItemFailure{LoginItemError::noConfigDirectory, {}});
  // An entry that is already absent counts as success. A dangling symlink fails exists() but is
  // still removed, because isSymLink() holds for it.
  if (!QFileInfo::exists(*entryPath_) && !QFileInfo(*entryPath_).isSymLink()) return {};
  if (!QFile::remove(*entryPath_)) {
    return std::unexpected(LoginItemFailure{LoginItemError::removeFailed, *entryPath_});
  }
  return {};
}

}  // namespace tw::ui
