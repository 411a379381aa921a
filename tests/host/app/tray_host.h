// tellwind-host in the tray as the tests meet it: the desktop every test of a binary shares
// (the keyring's session bus, the host's own network namespace, a display with trayer), one
// start of the host with settings and stores of its own, and a driver that works the host's
// tray icon, menu and windows with XTEST as a user does.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/host/app/host_network.h"
#include "tests/host/app/host_process.h"
#include "tests/host/app/tray_desktop.h"
#include "tests/support/x11_client.h"

namespace tw::app::testing {

struct TrayStack {
  HostNetworkNamespace* network = nullptr;
  pid_t trayer = -1;
  std::string failure;  // empty once everything is up

  // Started on first use: the session bus (before any display is named, so the keyring never
  // prompts), the host's namespace, the shared display and, unless the first call asks for a
  // desktop without one, trayer holding its tray. Later calls return the same stack.
  static TrayStack& shared(bool withTray = true);

  // Starts trayer on the shared display, as a panel that comes after the programs it
  // autostarts; true once it owns the tray.
  bool startTray();
  // Ends trayer; true once nobody owns the tray any more.
  bool stopTray();
};

// One start of tellwind-host in menu-bar mode, with settings, stores and runtime directory of
// its own under `directory`: the software encoder and H.264, which every test tablet offers.
class TrayHost {
 public:
  struct Options {
    std::string storeBackend = "secret_service";
    bool twoAddresses = false;
    // Options of tellwind-host; none starts the menu-bar mode.
    std::vector<std::string> arguments;
    // A network namespace of its own with nothing but loopback.
    bool noAddress = false;
    std::map<std::string, std::string> environment;
    // Where its standard output and error go; empty: `directory`. A second start of the same
    // host writes elsewhere so that the first one's log stays whole.
    std::filesystem::path outputDirectory;
  };

  TrayHost(const std::filesystem::path& directory, const Options& options);

  ChildProcess& process() { return *process_; }
  pid_t pid() { return process_->pid(); }
  std::string log() { return process_->standardError(); }
  // Waits up to 20 s for the line in the host's log.
  bool logged(const std::string& line);

  // Ends the host as a session manager would; its exit code.
  std::optional<int> terminate();

 private:
  std::optional<ChildProcess> process_;
};

// Drives the host through the shared display. Failures are reported to the running test.
class TrayDriver {
 public:
  // Screenshots named as artefacts are written to `artefactDirectory`.
  explicit TrayDriver(std::filesystem::path artefactDirectory);

  [[nodiscard]] bool connected() const;
  TrayDesktop& desktop() { return desktop_; }
  test::X11TestClient& windowManager() { return windowManager_; }

  // The host's icon inside the tray, once it is there.
  std::optional<std::uint32_t> trayIcon(TrayHost& host);
  // The first window of the host that `accept` takes, once it is shown.
  std::optional<TrayDesktop::TopLevel> windowOf(
      TrayHost& host, const std::function<bool(const TrayDesktop::TopLevel&)>& accept);
  // Windows (not menus or tool tips) whose title starts with `prefix`.
  static std::function<bool(const TrayDesktop::TopLevel&)> titled(const std::string& prefix);
  // Qt marks its popup menus only as override-redirect windows, not by a window type.
  static bool isMenu(const TrayDesktop::TopLevel& window);

  // Opens the tray menu with a click on the icon and picks the `position`th enabled item with
  // the keyboard (the disabled status line is skipped); a screenshot of the open menu is kept
  // as `artefact` when one is named.
  std::optional<TrayDesktop::TopLevel> chooseFromMenu(TrayHost& host, std::uint32_t icon,
                                                      int position,
                                                      const std::string& artefact = {});

  // "iPad koppeln …" (menu item 2): the pairing window and the pairing code its QR code shows,
  // read off the screen. The host's pairing session lasts until the window is closed.
  struct PairingWindow {
    TrayDesktop::TopLevel window;
    std::string code;
  };
  std::optional<PairingWindow> openPairingWindow(TrayHost& host, std::uint32_t icon,
                                                 const std::string& artefact);
  // The pairing window once the host shows it, however it was asked for.
  std::optional<PairingWindow> pairingWindowOf(TrayHost& host, const std::string& artefact);
  // Asks the window manager to close the window; true once the host no longer shows it.
  bool closeWindow(TrayHost& host, const TrayDesktop::TopLevel& window);

  // Keys go to the focused window: the window is made the active one first, as a click on it
  // would.
  void focus(const TrayDesktop::TopLevel& window);
  // The window's pixels once it has been painted (more than one colour), kept as `artefact`.
  std::optional<Screenshot> screenshotOf(const TrayDesktop::TopLevel& window,
                                         const std::string& artefact);
  // The text of the QR code in the window, read from its pixels.
  std::optional<std::string> qrCodeOn(const TrayDesktop::TopLevel& window);

 private:
  std::filesystem::path artefactDirectory_;
  TrayDesktop desktop_;
  test::X11TestClient windowManager_;
};

}  // namespace tw::app::testing
