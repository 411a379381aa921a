// A private D-Bus session bus with a GNOME keyring for the Secret Service tests.
//
//   auto& bus = tw::test::SessionBus::shared(tw::test::KeyringMode::unlocked);
//
// Started on first use and shared by every test of the process (GDBus and libsecret keep
// their bus connection for the process's life, so one process sees one bus in one mode);
// DBUS_SESSION_BUS_ADDRESS of this process names it. The bus has no service activation,
// so nothing starts behind the test's back. The daemons run with a private HOME and XDG
// directories under a temporary directory and are stopped by their recorded pids when the
// process exits (and get SIGTERM should the test process die first).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

namespace tw::test {

enum class KeyringMode {
  // A bus with no Secret Service on it.
  none,
  // gnome-keyring-daemon serving secrets, its login keyring unlocked with kKeyringPassword.
  unlocked,
  // The login keyring exists, holds the item kLockedItemService/kLockedItemAccount and is
  // locked; a prompter that never answers holds the system prompter's name, so any unlock
  // or store waits forever, as with a password prompt nobody answers.
  locked,
  // gnome-keyring-daemon without any keyring yet (the first store creates the default one),
  // its prompts going to the prompter that shared()'s `startPrompter` started on the bus.
  prompted,
};

inline constexpr char kKeyringPassword[] = "tellwind-test-password";
inline constexpr char kLockedItemService[] = "com.morvik.tellwind.test.locked";
inline constexpr char kLockedItemAccount[] = "v1";

class SessionBus {
 public:
  // Aborts the process with a message when the bus cannot be brought up or when it was
  // already started in another mode.
  // `startPrompter` (prompted mode only) runs once the bus is up and returns the bus name of
  // the prompter the keyring daemon is to ask.
  static SessionBus& shared(KeyringMode mode,
                            const std::function<std::string()>& startPrompter = {});

  [[nodiscard]] const std::string& address() const { return address_; }
  [[nodiscard]] KeyringMode mode() const { return mode_; }
  // A private directory for the test's own files (XDG directories and the like).
  [[nodiscard]] const std::filesystem::path& scratch() const { return scratch_; }
  // The keyring daemon's process, for tests that freeze it; -1 without one.
  [[nodiscard]] pid_t keyringPid() const { return keyringPid_; }

  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  ~SessionBus();

 private:
  SessionBus() = default;
  // Empty, or why it failed.
  [[nodiscard]] std::string start(KeyringMode mode,
                                  const std::function<std::string()>& startPrompter);

  KeyringMode mode_ = KeyringMode::none;
  std::string address_;
  std::filesystem::path root_;
  std::filesystem::path scratch_;
  pid_t busPid_ = -1;
  pid_t keyringPid_ = -1;
  void* silentPrompter_ = nullptr;  // a libdbus connection, never dispatched
};

}  // namespace tw::test
