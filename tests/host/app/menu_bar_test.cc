// The menu-bar application as a user meets it: tellwind-host without options on a desktop
// with a tray (Xvfb, openbox, trayer), driven through its tray icon, its menu and its windows
// with XTEST, and a test tablet that pairs from the QR code read off the screen, streams a
// window and is revoked through the paired devices dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <csignal>
#include <fstream>
#include <thread>

#include "core/pairing/pairing_records.h"
#include "host/ui/ui_texts.h"
#include "tests/bridge/live_host_harness.h"
#include "tests/host/app/host_network.h"
#include "tests/host/app/host_process.h"
#include "tests/host/app/tray_desktop.h"
#include "tests/pairing/pairing_client.h"
#include "tests/support/network_namespace.h"
#include "tests/support/session_bus.h"
#include "tests/support/video_decode.h"
#include "tests/support/x11_client.h"
#include "tests/support/x11_display.h"
#include "tests/support/x11_process.h"
#include "tests/support/x11_test_pattern.h"
#include "tests/support/x11_test_window.h"

namespace tw::app::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using protocol::Channel;

constexpr char kStreamedTitle[] = "Tellwind Tray Session";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The desktop every test of this binary shares: the keyring's session bus, the host's own
// network namespace, the display with its window manager, and trayer holding the tray.
struct TrayStack {
  HostNetworkNamespace* network = nullptr;
  pid_t trayer = -1;
  std::string failure;

  static TrayStack& shared() {
    static TrayStack stack = [] {
      TrayStack made;
      // The bus comes first, while no display is named: the keyring must never prompt.
      test::SessionBus::shared(test::KeyringMode::unlocked);
      auto network = HostNetworkNamespace::shared();
      if (!network) {
        made.failure = network.error();
        return made;
      }
      made.network = *network;
      test::X11Display::shared();
      made.trayer = test::spawnProcess({"trayer", "--edge", "top", "--align", "left", "--widthtype",
                                        "request", "--height", "32", "--SetDockType", "true",
                                        "--expand", "false"});
      TrayDesktop desktop;
      if (made.trayer < 0 || !test::waitUntil([&] { return desktop.trayOwner().has_value(); })) {
        made.failure = "trayer did not take the system tray";
      }
      return made;
    }();
    return stack;
  }
};

// One start of tellwind-host in menu-bar mode, with settings, stores and runtime directory
// of its own.
class TrayHost {
 public:
  struct Options {
    std::string storeBackend = "secret_service";
    bool twoAddresses = false;
    std::map<std::string, std::string> environment;
  };

  TrayHost(const fs::path& directory, const Options& options) : directory_(directory) {
    fs::create_directories(directory / "config" / "tellwind");
    fs::create_directories(directory / "runtime");
    fs::permissions(directory / "runtime", fs::perms::owner_all);
    // The software encoder and H.264, which every test tablet offers.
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
    for (const auto& [name, value] : options.environment) environment[name] = value;
    std::vector<std::string> command;
    if (options.twoAddresses) {
      command = {"/usr/bin/unshare",     "--net",     "/bin/sh", "-c",
                 twoAddressesThenExec(), hostBinary()};
    } else {
      command = TrayStack::shared().network->command(hostBinary());
    }
    process_.emplace(command.front(), std::vector<std::string>(command.begin() + 1, command.end()),
                     directory, environment);
  }

  ChildProcess& process() { return *process_; }
  pid_t pid() { return process_->pid(); }
  std::string log() { return process_->standardError(); }
  bool logged(const std::string& line) {
    return test::waitUntil([&] { return contains(log(), line); }, 20s);
  }

  // Ends the host as a session manager would; its exit code.
  std::optional<int> terminate() {
    process_->signal(SIGTERM);
    return process_->wait(30s);
  }

 private:
  fs::path directory_;
  std::optional<ChildProcess> process_;
};

class MenuBarTest : public bridge::testing::LiveHostHarness {
 protected:
  void SetUp() override {
    LiveHostHarness::SetUp();
    if (IsSkipped()) return;
    auto& stack = TrayStack::shared();
    ASSERT_TRUE(stack.failure.empty()) << stack.failure;
    // Both connect to the display the stack started.
    desktop_.emplace();
    windowManager_.emplace();
    ASSERT_TRUE(desktop_->connected());
    std::string pattern = (fs::temp_directory_path() / "tw-menu-bar-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override {
    LiveHostHarness::TearDown();
    if (!directory_.empty()) fs::remove_all(directory_);
  }

  // The host's icon inside the tray, once it is there.
  std::optional<std::uint32_t> trayIcon(TrayHost& host) {
    std::vector<std::uint32_t> icons;
    test::waitUntil(
        [&] {
          icons = desktop_->trayIconsOf(host.pid(), TrayStack::shared().trayer);
          return !icons.empty();
        },
        30s);
    if (icons.size() != 1) {
      ADD_FAILURE() << icons.size() << " tray icons of the host\n" << host.log();
      return std::nullopt;
    }
    return icons.front();
  }

  // The first window of the host that `accept` takes, once it is shown.
  std::optional<TrayDesktop::TopLevel> windowOf(
      TrayHost& host, const std::function<bool(const TrayDesktop::TopLevel&)>& accept) {
    std::optional<TrayDesktop::TopLevel> found;
    test::waitUntil(
        [&] {
          for (const auto& window : desktop_->windowsOf(host.pid())) {
            if (accept(window)) found = window;
          }
          return found.has_value();
        },
        20s);
    return found;
  }

  // Qt marks its popup menus only as override-redirect windows, not by a window type.
  static bool isMenu(const TrayDesktop::TopLevel& window) {
    return window.overrideRedirect && window.type != "_NET_WM_WINDOW_TYPE_TOOLTIP";
  }
  static std::function<bool(const TrayDesktop::TopLevel&)> titled(const std::string& prefix) {
    return [prefix](const TrayDesktop::TopLevel& window) {
      return !window.overrideRedirect && window.type != "_NET_WM_WINDOW_TYPE_TOOLTIP" &&
             window.title.starts_with(prefix);
    };
  }

  // Opens the tray menu with a click on the icon and picks the `position`th enabled item with
  // the keyboard (the disabled status line is skipped); a screenshot of the open menu is kept
  // as `artefact` when one is named.
  std::optional<TrayDesktop::TopLevel> chooseFromMenu(TrayHost& host, std::uint32_t icon,
                                                      int position,
                                                      const std::string& artefact = {}) {
    // The menu exists once the first status check is back: until then a click shows nothing,
    // and the user clicks again.
    const auto menuClosed = [&] {
      return std::ranges::none_of(desktop_->windowsOf(host.pid()), isMenu);
    };
    std::optional<TrayDesktop::TopLevel> menu;
    for (int attempt = 0; attempt < 10; ++attempt) {
      const auto rect = desktop_->rectOnScreen(icon);
      if (!rect) break;
      desktop_->click(rect->centreX(), rect->centreY());
      menu.reset();
      test::waitUntil(
          [&] {
            for (const auto& window : desktop_->windowsOf(host.pid())) {
              if (isMenu(window)) menu = window;
            }
            return menu.has_value();
          },
          2s);
      if (!menu) continue;
      // Drawn means shown with its keyboard grab in place.
      const auto shot = screenshotOf(*menu, artefact);
      EXPECT_TRUE(shot.has_value());
      for (int i = 0; i < position; ++i) desktop_->key(kKeyDown);
      desktop_->key(kKeyReturn);
      // Keys typed before the grab took hold leave the menu open: close it and try again.
      if (test::waitUntil(menuClosed, 3s)) break;
      desktop_->key(kKeyEscape);
      test::waitUntil(menuClosed, 3s);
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

  // "iPad koppeln …" (menu item 2), the QR code read off the pairing window, the tablet's
  // pairing, and the window closed again, which ends the pairing session. The payload the
  // tablet paired with, once all of that worked.
  std::optional<pairing::PairingQrPayload> pairThroughTheTray(TrayHost& host, std::uint32_t icon,
                                                              pairing::test::PairingClient& tablet,
                                                              const std::string& artefact) {
    if (!chooseFromMenu(host, icon, 2, "tray-menu-xvfb.png")) return std::nullopt;
    const auto window = windowOf(host, titled(ui::texts::pairingTitle));
    if (!window) {
      ADD_FAILURE() << "no pairing window\n" << host.log();
      return std::nullopt;
    }
    EXPECT_EQ(window->rect.width, 420);
    EXPECT_EQ(window->rect.height, 500);
    const auto text = qrCodeOn(*window);
    if (!text) {
      ADD_FAILURE() << "no QR code readable in the pairing window";
      return std::nullopt;
    }
    (void)screenshotOf(*window, artefact);
    auto payload = pairing::decode_qr(*text);
    if (!payload) {
      ADD_FAILURE() << "not a pairing code: " << *text;
      return std::nullopt;
    }
    EXPECT_EQ(payload->host, test::kHostAddress);
    bool completed = false;
    run([&]() -> asio::awaitable<void> {
      const auto paired = co_await tablet.pair(io_, *payload);
      completed = paired.stage == pairing::test::PairingClientResult::Stage::Completed;
    });
    windowManager_->requestClose(window->window);
    const bool closed = test::waitUntil(
        [&] {
          const auto shown = desktop_->windowsOf(host.pid());
          return std::ranges::none_of(shown, titled(ui::texts::pairingTitle));
        },
        10s);
    EXPECT_TRUE(completed) << host.log();
    EXPECT_TRUE(closed) << "the pairing window stays open";
    if (!completed || !closed) return std::nullopt;
    return *payload;
  }

  // Keys go to the focused window: the dialog is made the active one first, as a click on it
  // would.
  void focus(const TrayDesktop::TopLevel& window) {
    windowManager_->activate(window.window);
    EXPECT_TRUE(
        test::waitUntil([&] { return windowManager_->activeWindow() == window.window; }, 10s))
        << window.title << " did not get the focus";
  }

  // The window's pixels once it has been painted (more than one colour), kept as `artefact`.
  std::optional<Screenshot> screenshotOf(const TrayDesktop::TopLevel& window,
                                         const std::string& artefact) {
    std::optional<Screenshot> shot;
    test::waitUntil([&] {
      shot = desktop_->capture(window.rect);
      if (!shot) return false;
      for (std::size_t i = 3; i < shot->rgb.size(); ++i) {
        if (shot->rgb[i] != shot->rgb[i % 3]) return true;
      }
      return false;
    });
    if (shot && !artefact.empty()) {
      fs::create_directories(TW_APP_ARTEFACT_DIR);
      EXPECT_TRUE(savePng(*shot, fs::path(TW_APP_ARTEFACT_DIR) / artefact));
    }
    return shot;
  }

  // The code of the pairing window on screen, read from its pixels.
  std::optional<std::string> qrCodeOn(const TrayDesktop::TopLevel& window) {
    std::optional<std::string> text;
    test::waitUntil(
        [&] {
          const auto shot = desktop_->capture(window.rect);
          if (shot) text = readQrCode(*shot);
          return text.has_value();
        },
        10s);
    return text;
  }

  std::optional<TrayDesktop> desktop_;
  std::optional<test::X11TestClient> windowManager_;
  fs::path directory_;
};

// Connects the tablet with `identity`, retrying while the host's listener is not back yet;
// the client once it carries the three ready markers, or the error of the last attempt.
asio::awaitable<std::expected<test::TestClient, test::ClientError>> connectTablet(
    asio::io_context& io, const pairing::PairingQrPayload& payload,
    const security::testing::TestCertificate& identity, int attempts = 40) {
  std::expected<test::TestClient, test::ClientError> last =
      std::unexpected(test::ClientError::TimedOut);
  for (int attempt = 0; attempt < attempts; ++attempt) {
    test::TestClientOptions options;
    options.certificate = identity;
    options.host_pin = *security::SpkiPin::from_bytes(payload.host_tls_spki_sha256);
    last = co_await test::TestClient::connect(
        io, test::ipv4_address(payload.host.c_str(), payload.port), options, 500ms);
    if (last) {
      auto ready = co_await last->read_ready_markers(2000ms);
      if (ready) co_return std::move(last);
    } else if (last.error() == test::ClientError::HandshakeFailed) {
      co_return std::move(last);
    }
    asio::steady_timer timer(io, 250ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return std::move(last);
}

TEST_F(MenuBarTest, PairsStreamsAndRevokesATabletThroughTheTray) {
  TrayHost host(directory_, {});
  const auto icon = trayIcon(host);
  ASSERT_TRUE(icon.has_value());
  const auto iconRect = desktop_->rectOnScreen(*icon);
  ASSERT_TRUE(iconRect.has_value());
  EXPECT_GT(iconRect->width, 0);
  EXPECT_GT(iconRect->height, 0);
  ASSERT_TRUE(host.logged("Live-Codec: h264")) << host.log();

  pairing::test::PairingClient tablet;
  const auto payload = pairThroughTheTray(host, *icon, tablet, "pairing-window-xvfb.png");
  ASSERT_TRUE(payload.has_value());

  auto streamed = test::TestWindow::launch(
      {.title = kStreamedTitle, .width = 320, .height = 240, .position = {{200, 300}}});
  ASSERT_TRUE(streamed.has_value()) << streamed.error();

  std::optional<test::TestClient> session;
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connectTablet(io_, *payload, tablet.certificate());
    CO_REQUIRE(client.has_value());
    CO_REQUIRE(co_await negotiate(*client));
    CO_REQUIRE(co_await client_send(*client, protocol::WindowListRequest{1}));
    const auto list = co_await client_receive(*client, Channel::Control);
    const auto* windows = list ? std::get_if<protocol::WindowList>(&*list) : nullptr;
    CO_REQUIRE(windows != nullptr);
    const auto listed = std::ranges::find_if(windows->windows, [](const auto& candidate) {
      return candidate.title.ends_with(kStreamedTitle);
    });
    CO_REQUIRE(listed != windows->windows.end());
    protocol::Message select = protocol::SelectWindow{2, listed->id};
    CO_REQUIRE(co_await client_send(*client, std::move(select)));
    const auto selected = co_await client_receive(*client, Channel::Control, 10s);
    CO_REQUIRE(selected && std::holds_alternative<protocol::WindowSelected>(*selected));

    // The first picture shows the window's four coloured quadrants.
    const auto config = co_await client_receive(*client, Channel::Video, 10s);
    const auto* videoConfig = config ? std::get_if<protocol::VideoConfig>(&*config) : nullptr;
    CO_REQUIRE(videoConfig != nullptr);
    const auto first = co_await client_receive(*client, Channel::Video, 10s);
    const auto* frame = first ? std::get_if<protocol::VideoFrame>(&*first) : nullptr;
    CO_REQUIRE(frame != nullptr && frame->key_frame);
    auto decoder =
        test::VideoDecoder::create(host::HardwareVideoCodec::h264, videoConfig->codec_config);
    CO_REQUIRE(decoder.has_value());
    const auto pictures = (*decoder)->decode(frame->data);
    CO_REQUIRE(pictures.has_value() && pictures->size() == 1);
    const auto& picture = pictures->front();
    for (const auto& [x, y] : {std::pair{80, 60}, {240, 60}, {80, 180}, {240, 180}}) {
      const auto expected = test::testPatternColour(x, y, picture.width, picture.height);
      const std::uint8_t* pixel = picture.bgra.data() + (y * picture.width + x) * 4;
      EXPECT_NEAR(pixel[2], expected.red, 24) << x << "," << y;
      EXPECT_NEAR(pixel[1], expected.green, 24) << x << "," << y;
      EXPECT_NEAR(pixel[0], expected.blue, 24) << x << "," << y;
    }
    session.emplace(std::move(*client));
  });
  ASSERT_TRUE(session.has_value());

  // Revoked through "Gekoppelte Geräte …" (item 3): the list has focus, the second button is
  // "Widerrufen …", and the confirmation's first (default) button revokes.
  ASSERT_TRUE(chooseFromMenu(host, *icon, 3).has_value());
  const auto devices = windowOf(host, titled(ui::texts::productName));
  ASSERT_TRUE(devices.has_value()) << host.log();
  (void)screenshotOf(*devices, "paired-devices-xvfb.png");
  focus(*devices);
  desktop_->key(kKeyTab);
  desktop_->key(kKeyTab);
  desktop_->key(kKeySpace);
  const auto confirmation = windowOf(host, [&](const TrayDesktop::TopLevel& window) {
    return titled(ui::texts::productName)(window) && window.window != devices->window;
  });
  ASSERT_TRUE(confirmation.has_value()) << "no confirmation";
  focus(*confirmation);
  desktop_->key(kKeyReturn);

  run([&]() -> asio::awaitable<void> {
    const auto closed = co_await session->wait_closed(10s);
    EXPECT_TRUE(closed.has_value()) << "the revoked tablet's session goes on";
    auto again = co_await connectTablet(io_, *payload, tablet.certificate(), 8);
    EXPECT_FALSE(again.has_value()) << "the revoked tablet was let in again";
  });
  // The devices dialog comes back after the revocation; Escape dismisses it.
  if (const auto again = windowOf(host, [&](const TrayDesktop::TopLevel& window) {
        return titled(ui::texts::productName)(window) && window.window != confirmation->window;
      })) {
    focus(*again);
    desktop_->key(kKeyEscape);
  }

  // The host still serves tablets: a newly paired one is let in where the revoked one was not.
  pairing::test::PairingClient secondTablet;
  const auto secondPayload =
      pairThroughTheTray(host, *icon, secondTablet, "pairing-window-second-xvfb.png");
  ASSERT_TRUE(secondPayload.has_value());
  run([&]() -> asio::awaitable<void> {
    auto admitted = co_await connectTablet(io_, *secondPayload, secondTablet.certificate());
    EXPECT_TRUE(admitted.has_value()) << "the newly paired tablet was refused";
  });

  EXPECT_EQ(host.terminate(), 0) << host.log();
}

// Two private addresses: the host asks which one to use before anything else exists.
// "Verwenden" (the default button) continues with the listed address, Escape gives up and
// leaves the host degraded but running with its tray.
TEST_F(MenuBarTest, TwoPrivateAddressesBringTheAddressChoice) {
  const struct {
    const char* name;
    std::uint32_t answer;
    bool productive;
  } cases[] = {{"Verwenden", kKeyReturn, true}, {"Escape", kKeyEscape, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path directory = directory_ / c.name;
    TrayHost host(directory, {.storeBackend = "file", .twoAddresses = true});
    const auto dialog = windowOf(host, titled(ui::texts::productName));
    ASSERT_TRUE(dialog.has_value()) << host.log();
    EXPECT_TRUE(desktop_->trayIconsOf(host.pid(), TrayStack::shared().trayer).empty())
        << "the choice comes before the tray";
    const auto shot = screenshotOf(*dialog, std::string("address-choice-") + c.name + ".png");
    ASSERT_TRUE(shot.has_value());
    focus(*dialog);
    desktop_->key(c.answer);
    ASSERT_TRUE(trayIcon(host).has_value());
    if (c.productive) {
      EXPECT_TRUE(host.logged("Live-Codec: h264")) << host.log();
    } else {
      // The tray comes up only after the composition, so its log is complete by now.
      EXPECT_FALSE(contains(host.log(), "Live-Codec")) << host.log();
    }
    EXPECT_EQ(host.terminate(), 0) << host.log();
  }
}

// The keyring's bus is gone: the host still shows its tray, and pairing answers with the
// error alert instead of a pairing window.
TEST_F(MenuBarTest, WithoutTheKeyringTheTrayRunsDegraded) {
  TrayHost host(directory_,
                {.environment = {{"DBUS_SESSION_BUS_ADDRESS",
                                  "unix:path=" + (directory_ / "no-session-bus").string()}}});
  const auto icon = trayIcon(host);
  ASSERT_TRUE(icon.has_value());
  EXPECT_TRUE(host.logged("Geheimnisspeicher: Secret Service antwortet nicht")) << host.log();
  ASSERT_TRUE(chooseFromMenu(host, *icon, 2).has_value());
  const auto alert = windowOf(host, titled(ui::texts::productName));
  ASSERT_TRUE(alert.has_value()) << host.log();
  for (const auto& window : desktop_->windowsOf(host.pid())) {
    EXPECT_FALSE(window.title.starts_with(ui::texts::pairingTitle)) << window.title;
  }
  focus(*alert);
  desktop_->key(kKeyReturn);
  EXPECT_FALSE(contains(host.log(), "Live-Codec")) << host.log();
  EXPECT_EQ(host.terminate(), 0) << host.log();
}

}  // namespace
}  // namespace tw::app::testing
