// A private KDE Plasma compositor for tests: `kwin_wayland --virtual` (1280 x 720, no lock
// screen, global shortcuts on) on a Wayland socket of its own, inside the PipeWire session of
// pipewire_session.h (its runtime directory, so KWin's screen casts reach that PipeWire) and
// on the private session bus, with a HOME and XDG directories of its own.
//
//   auto& kwin = tw::test::KWinSession::shared();          // starts it, or aborts
//   pid_t window = kwin.launchTestWindow("Notes", 320, 240);
//   kwin.runScript("print(workspace.clientList().length);");
//
// The Debian binary carries a file capability these machines refuse, so the fixture runs a
// copy without it, still named kwin_wayland (Qt finds its platform plugin by that name). A
// hidden desktop entry whose Exec is the test binary grants the test process KWin's
// privileged protocols (screen cast, window management, fake input). Everything is stopped
// by its recorded pid when the process exits.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tw::test {

class KWinSession {
 public:
  // Started on first use; WAYLAND_DISPLAY of this process names it. Aborts the process with
  // a message when it cannot be brought up.
  static KWinSession& shared();

  ~KWinSession();
  KWinSession(const KWinSession&) = delete;
  KWinSession& operator=(const KWinSession&) = delete;

  [[nodiscard]] const std::string& socketName() const { return socket_; }
  // The socket's full path, for a client of this process (whose XDG_RUNTIME_DIR differs).
  [[nodiscard]] std::filesystem::path socketPath() const { return runtime_ / socket_; }
  [[nodiscard]] pid_t kwinPid() const { return kwinPid_; }
  // The environment of a Wayland client of this session (Qt on its Wayland platform).
  [[nodiscard]] std::vector<std::string> clientEnvironment() const;

  // Starts tw-wayland-test-window with that title and size (drawing its picture again every
  // `repaintMilliseconds` when above 0) and waits until KWin lists it; its pid (stop it with
  // endDaemon), or -1.
  [[nodiscard]] pid_t launchTestWindow(const std::string& title, int width, int height,
                                       int repaintMilliseconds = 0);

  // Loads and runs a KWin script (JavaScript); false when KWin refused it. What it prints
  // shows in scriptOutput once it has run.
  bool runScript(std::string_view source);
  // The lines KWin's scripts have printed so far, oldest first.
  [[nodiscard]] std::vector<std::string> scriptOutput() const;

  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 720;

 private:
  KWinSession() = default;
  [[nodiscard]] std::string bringUp();  // empty, or why it failed

  std::filesystem::path root_;
  std::filesystem::path runtime_;
  std::string socket_;
  std::string busAddress_;
  pid_t kwinPid_ = -1;
  int scripts_ = 0;
};

}  // namespace tw::test
