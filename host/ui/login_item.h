// Launch at login: the ability the menu toggles, and its XDG autostart implementation.
#pragma once

#include <QString>
#include <expected>
#include <functional>
#include <optional>

namespace tw::ui {

enum class LoginItemError { noConfigDirectory, directoryFailed, writeFailed, removeFailed };

struct LoginItemFailure {
  LoginItemError error = LoginItemError::writeFailed;
  QString path;  // the directory or file concerned, empty when none is known
  // German, for the error alert after "Start bei Anmeldung konnte nicht geändert werden: ".
  [[nodiscard]] QString description() const;
};

// Called on the user interface thread only.
class LoginItemManaging {
 public:
  virtual ~LoginItemManaging() = default;
  [[nodiscard]] virtual bool isEnabled() const = 0;
  [[nodiscard]] virtual std::expected<void, LoginItemFailure> enable() = 0;
  [[nodiscard]] virtual std::expected<void, LoginItemFailure> disable() = 0;
};

inline constexpr const char* autostartFileName = "com.morvik.tellwind.host.desktop";

// $XDG_CONFIG_HOME/autostart/<file>, or $HOME/.config/autostart/<file> when XDG_CONFIG_HOME is
// unset, empty or relative (the base directory specification ignores relative values). nullopt
// when neither gives an absolute directory.
[[nodiscard]] std::optional<QString> autostartEntryPath(
    const std::function<QString(const char*)>& environment);

// The Exec value that starts `program` (an absolute path) with no arguments: quoted when it holds
// a character the desktop entry format reserves, with %, quotes, backslashes and line breaks
// escaped so that the launcher reads back exactly `program`.
[[nodiscard]] QString desktopExecValue(const QString& program);

// The whole autostart entry (Desktop Entry 1.4) for `program`.
[[nodiscard]] QString autostartEntryText(const QString& program);

// Enabled exactly when the entry file exists; enabling writes it atomically, disabling removes it.
class XdgAutostartEntry final : public LoginItemManaging {
 public:
  // entryPath nullopt: no configuration directory is known, so every change fails.
  XdgAutostartEntry(std::optional<QString> entryPath, QString program);
  // The current user's entry for the running executable.
  [[nodiscard]] static XdgAutostartEntry forCurrentUser();

  [[nodiscard]] bool isEnabled() const override;
  [[nodiscard]] std::expected<void, LoginItemFailure> enable() override;
  [[nodiscard]] std::expected<void, LoginItemFailure> disable() override;

  [[nodiscard]] const std::optional<QString>& entryPath() const { return entryPath_; }

 private:
  std::optional<QString> entryPath_;
  QString program_;
};

}  // namespace tw::ui
