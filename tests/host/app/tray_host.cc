/*
 * Starts and drives the tray-mode host for tests. TrayStack::shared builds, once per test binary,
 * the session bus, the host's network namespace, the X display and optionally trayer, and keeps
 * any setup failure as text in `failure` instead of aborting. TrayHost writes a settings file and
 * private directories, then launches the host binary in one of three network setups with an
 * environment pointed at those directories. TrayDriver polls the display for the host's tray icon,
 * menus and windows, clicks and types to choose menu items, and reads the pairing code from the
 * pixels of the pairing window. Nearly every step polls with test::waitUntil until a condition
 * holds or its timeout passes, so a failed wait shows up as an empty optional or false.
 */
#include "tests/host/app/tray_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>

#include "host/ui/ui_texts.h"
#include "tests/support/session_bus.h"
#include "tests/support/x11_display.h"
#include "tests/support/x11_process.h"

namespace tw::app::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TrayStack& TrayStack::shared(bool withTray) {
  // A function-local static is built only on the first call, so the lambda and its captured
  // withTray run once; C++ makes that first initialisation happen once even if several threads
  // call at the same time.
  static TrayStack stack = [withTray] {
    TrayStack made;
    test::SessionBus::shared(test::KeyringMode::unlocked);
    auto network = HostNetworkNamespace::shared();
    // Without a namespace the stack comes back with only the session bus started: network stays
    // null, no display or trayer is started, and failure holds the error text.
    if (!network) {
      made.failure = network.error();
      return made;
    }
    made.network = *network;
    test::X11Display::shared();
    // The network and display are already up here, so a tray failure leaves them in place and only
    // sets the failure text.
    if (withTray && !made.startTray()) made.failure = "trayer did not take the system tray";
    return made;
  }();
  return stack;
}

bool TrayStack::startTray() {
  // A recorded pid counts as running: no new trayer is spawned and tray ownership is not checked
  // again.
  if (trayer >= 0) return true;
  trayer =
      test::spawnProcess({"trayer", "--edge", "top", "--align", "left", "--widthtype", "request",
                          "--height", "32", "--SetDockType", "true", "--expand", "false"});
  TrayDesktop desktop;
  // If the spawn failed (negative pid), && short-circuits and returns false without waiting;
  // otherwise a fresh TrayDesktop polls until some client owns the tray.
  return trayer >= 0 && test::waitUntil([&] { return desktop.trayOwner().has_value(); });
}

bool TrayStack::stopTray() {
  if (trayer < 0) return true;
  test::endProcess(trayer);
  // The pid is cleared before the wait, so even if the tray never becomes free a later startTray
  // spawns a new trayer.
  trayer = -1;
  TrayDesktop desktop;
  return test::waitUntil([&] { return !desktop.trayOwner().has_value(); });
}

TrayHost::TrayHost(const fs::path& directory, const Options& options) {
  fs::create_directories(directory / "config" / "tellwind");
  fs::create_directories(directory / "runtime");
  // owner_all gives mode 0700, the permissions the XDG base directory rules ask of
  // XDG_RUNTIME_DIR.
  fs::permissions(directory / "runtime", fs::perms::owner_all);
  // The unnamed stream is flushed and closed at the end of this statement, so the settings file is
  // complete before the process starts below.
  std::ofstream(directory / "config" / "tellwind" / "settings.json")
      << "{\"tellwind.store.backend\":\"" << options.storeBackend
      << "\",\"tellwind.encoder.backend\":\"software\",\"tellwind.live.codec\":\"h264\"}";
  std::map<std::string, std::string> environment = {
      {"QT_QPA_PLATFORM", "xcb"},
      {"HOME", directory.string()},
      {"XDG_CONFIG_HOME", (directory / "config").string()},
      {"XDG_DATA_HOME", (directory / "data").string()},
      {"XDG_RUNTIME_DIR", (directory / "runtime").string()},
      // Never the machine's system bus: the publisher finds no Avahi and keeps trying.
      {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (directory / "no-system-bus").string()},
  };
  // Assignment replaces a default of the same name, so the test's options override HOME, the XDG
  // paths or the bus address.
  for (const auto& [name, value] : options.environment) environment[name] = value;
  std::vector<std::string> command;
  // twoAddresses is checked first, so it wins when noAddress is also set. With sh -c the word
  // after the script becomes $0 and the appended arguments become $1 onward.
  if (options.twoAddresses) {
    command = {"/usr/bin/unshare", "--net", "/bin/sh", "-c", twoAddressesThenExec(), hostBinary()};
  } else if (options.noAddress) {
    command = {"/usr/bin/unshare", "--net", hostBinary()};
  } else {
    // This call may be the first use of the shared stack, in which case it starts the bus,
    // namespace, display and trayer here.
    command = TrayStack::shared().network->command(hostBinary());
  }
  // Extra arguments always come last, after whichever wrapper command was chosen.
  command.insert(command.end(), options.arguments.begin(), options.arguments.end());
  const fs::path output = options.outputDirectory.empty() ? directory : options.outputDirectory;
  fs::create_directories(output);
  // The first word is the program and the rest are its arguments; standard output and error are
  // written under `output`.
  process_.emplace(command.front(), std::vector<std::string>(command.begin() + 1, command.end()),
                   output, environment);
}

bool TrayHost::logged(const std::string& line) {
  // Each poll searches the whole standard error read so far, so a line logged before this call
  // counts too.
  return test::waitUntil([&] { return log().find(line) != std::string::npos; }, 20s);
}

std::optional<int> TrayHost::terminate() {
  // The optional from wait is handed back unchanged.
  process_->signal(SIGTERM);
  return process_->wait(30s);
}

TrayDriver::TrayDriver(fs::path artefactDirectory)
    : artefactDirectory_(std::move(artefactDirectory)) {}

bool TrayDriver::connected() const { return desktop_.connected(); }

std::optional<std::uint32_t> TrayDriver::trayIcon(TrayHost& host) {
  // The poll stops as soon as any icon of the host's pid is inside trayer's tray; the result of
  // waitUntil is ignored because the count below decides.
  std::vector<std::uint32_t> icons;
  test::waitUntil(
      [&] {
        icons = desktop_.trayIconsOf(host.pid(), TrayStack::shared().trayer);
        return !icons.empty();
      },
      30s);
  // Zero icons (timed out) and two or more are both failures, reported together with the host's
  // log.
  if (icons.size() != 1) {
    ADD_FAILURE() << icons.size() << " tray icons of the host\n" << host.log();
    return std::nullopt;
  }
  return icons.front();
}

std::optional<TrayDesktop::TopLevel> TrayDriver::windowOf(
    TrayHost& host, const std::function<bool(const TrayDesktop::TopLevel&)>& accept) {
  std::optional<TrayDesktop::TopLevel> found;
  test::waitUntil(
      [&] {
        for (const auto& window : desktop_.windowsOf(host.pid())) {
          // Every accepted window of one poll is assigned in turn, so found ends up as the last
          // match in windowsOf's order.
          if (accept(window)) found = window;
        }
        return found.has_value();
      },
      20s);
  return found;
}

bool TrayDriver::isMenu(const TrayDesktop::TopLevel& window) {
  return window.overrideRedirect && window.type != "_NET_WM_WINDOW_TYPE_TOOLTIP";
}

std::function<bool(const TrayDesktop::TopLevel&)> TrayDriver::titled(const std::string& prefix) {
  // prefix is captured by value, so the predicate stays usable after the caller's string is gone.
  return [prefix](const TrayDesktop::TopLevel& window) {
    return !window.overrideRedirect && window.type != "_NET_WM_WINDOW_TYPE_TOOLTIP" &&
           window.title.starts_with(prefix);
  };
}

std::optional<TrayDesktop::TopLevel> TrayDriver::chooseFromMenu(TrayHost& host, std::uint32_t icon,
                                                                int position,
                                                                const std::string& artefact) {
  // The menu exists once the first status check is back: until then a click shows nothing,
  // and the user clicks again.
  const auto menuClosed = [&] {
    // True only when none of the host's top-level windows is an override-redirect, non-tooltip
    // window.
    return std::ranges::none_of(desktop_.windowsOf(host.pid()), isMenu);
  };
  std::optional<TrayDesktop::TopLevel> menu;
  // Up to ten rounds of click, wait for the menu, type the keys, wait for it to close. For
  // example, position 2 sends Down twice and then Return.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const auto rect = desktop_.rectOnScreen(icon);
    // If the icon no longer has a place on screen, clicking is pointless and the loop ends with
    // whatever menu state is left.
    if (!rect) break;
    desktop_.click(rect->centreX(), rect->centreY());
    // Reset so that a menu seen in an earlier round does not count as the answer to this click.
    menu.reset();
    test::waitUntil(
        [&] {
          for (const auto& window : desktop_.windowsOf(host.pid())) {
            if (isMenu(window)) menu = window;
          }
          return menu.has_value();
        },
        2s);
    if (!menu) continue;
    // Drawn means shown with its keyboard grab in place.
    const auto shot = screenshotOf(*menu, artefact);
    EXPECT_TRUE(shot.has_value());
    for (int i = 0; i < position; ++i) desktop_.key(kKeyDown);
    desktop_.key(kKeyReturn);
    // Keys typed before the grab took hold leave the menu open: close it and try again.
    if (test::waitUntil(menuClosed, 3s)) break;
    desktop_.key(kKeyEscape);
    test::waitUntil(menuClosed, 3s);
    // Cleared so that if all ten rounds fail, the check below reports a failure.
    menu.reset();
  }
  if (!menu) {
    ADD_FAILURE() << "no menu item chosen after clicks on the tray icon\n" << host.log();
    return std::nullopt;
  }
  // Nine lines of text: far more than a single item.
  EXPECT_GE(menu->rect.width, 150);
  EXPECT_GE(menu->rect.height, 150);
  return menu;
}

std::optional<TrayDriver::PairingWindow> TrayDriver::openPairingWindow(
    TrayHost& host, std::uint32_t icon, const std::string& artefact) {
  // The menu screenshot always gets this fixed name; the caller's artefact names the pairing
  // window's screenshot.
  if (!chooseFromMenu(host, icon, 2, "tray-menu-xvfb.png")) return std::nullopt;
  return pairingWindowOf(host, artefact);
}

std::optional<TrayDriver::PairingWindow> TrayDriver::pairingWindowOf(TrayHost& host,
                                                                     const std::string& artefact) {
  // The wait lasts up to 20 s, for a window whose title starts with the pairing title and that is
  // neither a menu nor a tooltip.
  const auto window = windowOf(host, titled(ui::texts::pairingTitle));
  if (!window) {
    ADD_FAILURE() << "no pairing window\n" << host.log();
    return std::nullopt;
  }
  // A size mismatch marks the test failed but still goes on to read the code.
  EXPECT_EQ(window->rect.width, 420);
  EXPECT_EQ(window->rect.height, 500);
  // The code is read before the screenshot, whose result is not used.
  const auto code = qrCodeOn(*window);
  if (!code) {
    ADD_FAILURE() << "no QR code readable in the pairing window";
    return std::nullopt;
  }
  (void)screenshotOf(*window, artefact);
  return PairingWindow{*window, *code};
}

bool TrayDriver::closeWindow(TrayHost& host, const TrayDesktop::TopLevel& window) {
  // The close is asked for through the separate X test client; the window itself is not destroyed
  // here.
  windowManager_.requestClose(window.window);
  return test::waitUntil(
      [&] {
        // Success is judged by the window id vanishing from the host's top-level windows, for up
        // to 10 s.
        const auto shown = desktop_.windowsOf(host.pid());
        return std::ranges::none_of(shown, [&](const TrayDesktop::TopLevel& other) {
          return other.window == window.window;
        });
      },
      10s);
}

void TrayDriver::focus(const TrayDesktop::TopLevel& window) {
  windowManager_.activate(window.window);
  // Activation is asked for, then polled, because the window manager applies it later.
  EXPECT_TRUE(test::waitUntil([&] { return windowManager_.activeWindow() == window.window; }, 10s))
      << window.title << " did not get the focus";
}

std::optional<Screenshot> TrayDriver::screenshotOf(const TrayDesktop::TopLevel& window,
                                                   const std::string& artefact) {
  std::optional<Screenshot> shot;
  test::waitUntil([&] {
    shot = desktop_.capture(window.rect);
    if (!shot) return false;
    // Each byte is compared with the same channel of the first pixel (i % 3). For example, bytes
    // 10,20,30,10,20,31 differ at i = 5 (31 against 30), so the image counts as painted.
    for (std::size_t i = 3; i < shot->rgb.size(); ++i) {
      if (shot->rgb[i] != shot->rgb[i % 3]) return true;
    }
    return false;
  });
  // After a timeout the last single-coloured capture is still returned and saved; the directory is
  // created only when an artefact is named.
  if (shot && !artefact.empty()) {
    fs::create_directories(artefactDirectory_);
    EXPECT_TRUE(savePng(*shot, artefactDirectory_ / artefact));
  }
  return shot;
}

std::optional<std::string> TrayDriver::qrCodeOn(const TrayDesktop::TopLevel& window) {
  std::optional<std::string> text;
  test::waitUntil(
      [&] {
        // Each poll takes a new capture; once a code is read it stays, and the wait ends.
        const auto shot = desktop_.capture(window.rect);
        if (shot) text = readQrCode(*shot);
        return text.has_value();
      },
      10s);
  return text;
}

}  // namespace tw::app::testing
