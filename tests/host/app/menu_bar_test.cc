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
#include "tests/host/app/tray_host.h"
#include "tests/pairing/pairing_client.h"
#include "tests/support/network_namespace.h"
#include "tests/support/video_decode.h"
#include "tests/support/x11_client.h"
#include "tests/support/x11_display.h"
#include "tests/support/x11_test_pattern.h"
#include "tests/support/x11_test_window.h"

namespace tw::app::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using protocol::Channel;

constexpr char kStreamedTitle[] = "Tellwind Tray Session";
constexpr std::uint32_t kKeyShift = 0xffe1;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class MenuBarTest : public bridge::testing::LiveHostHarness {
 protected:
  void SetUp() override {
    LiveHostHarness::SetUp();
    if (IsSkipped()) return;
    auto& stack = TrayStack::shared();
    ASSERT_TRUE(stack.failure.empty()) << stack.failure;
    tray_.emplace(TW_APP_ARTEFACT_DIR);
    ASSERT_TRUE(tray_->connected());
    std::string pattern = (fs::temp_directory_path() / "tw-menu-bar-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override {
    LiveHostHarness::TearDown();
    if (!directory_.empty()) fs::remove_all(directory_);
  }

  // The tablet pairs with the code of the pairing window, which is closed again afterwards
  // (ending the pairing session). The payload the tablet paired with, once all of that worked.
  std::optional<pairing::PairingQrPayload> pairThroughTheTray(TrayHost& host, std::uint32_t icon,
                                                              pairing::test::PairingClient& tablet,
                                                              const std::string& artefact) {
    return pairWithWindow(host, tray_->openPairingWindow(host, icon, artefact), tablet);
  }
  std::optional<pairing::PairingQrPayload> pairWithWindow(
      TrayHost& host, const std::optional<TrayDriver::PairingWindow>& window,
      pairing::test::PairingClient& tablet) {
    if (!window) return std::nullopt;
    auto payload = pairing::decode_qr(window->code);
    if (!payload) {
      ADD_FAILURE() << "not a pairing code: " << window->code;
      return std::nullopt;
    }
    EXPECT_EQ(payload->host, test::kHostAddress);
    bool completed = false;
    run([&]() -> asio::awaitable<void> {
      const auto paired = co_await tablet.pair(io_, *payload);
      completed = paired.stage == pairing::test::PairingClientResult::Stage::Completed;
    });
    const bool closed = tray_->closeWindow(host, window->window);
    EXPECT_TRUE(completed) << host.log();
    EXPECT_TRUE(closed) << "the pairing window stays open";
    if (!completed || !closed) return std::nullopt;
    return *payload;
  }

  std::optional<TrayDriver> tray_;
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
  const auto icon = tray_->trayIcon(host);
  ASSERT_TRUE(icon.has_value());
  const auto iconRect = tray_->desktop().rectOnScreen(*icon);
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
  ASSERT_TRUE(tray_->chooseFromMenu(host, *icon, 3).has_value());
  const auto devices = tray_->windowOf(host, TrayDriver::titled(ui::texts::productName));
  ASSERT_TRUE(devices.has_value()) << host.log();
  (void)tray_->screenshotOf(*devices, "paired-devices-xvfb.png");
  tray_->focus(*devices);
  tray_->desktop().key(kKeyTab);
  tray_->desktop().key(kKeyTab);
  tray_->desktop().key(kKeySpace);
  const auto confirmation = tray_->windowOf(host, [&](const TrayDesktop::TopLevel& window) {
    return TrayDriver::titled(ui::texts::productName)(window) && window.window != devices->window;
  });
  ASSERT_TRUE(confirmation.has_value()) << "no confirmation";
  tray_->focus(*confirmation);
  tray_->desktop().key(kKeyReturn);

  run([&]() -> asio::awaitable<void> {
    const auto closed = co_await session->wait_closed(10s);
    EXPECT_TRUE(closed.has_value()) << "the revoked tablet's session goes on";
    auto again = co_await connectTablet(io_, *payload, tablet.certificate(), 8);
    EXPECT_FALSE(again.has_value()) << "the revoked tablet was let in again";
  });
  // The devices dialog comes back after the revocation; Escape dismisses it.
  if (const auto again = tray_->windowOf(host, [&](const TrayDesktop::TopLevel& window) {
        return TrayDriver::titled(ui::texts::productName)(window) &&
               window.window != confirmation->window;
      })) {
    tray_->focus(*again);
    tray_->desktop().key(kKeyEscape);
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

// The host's own window as the keyboard works it: the window gets the focus, and Tab and
// Shift+Tab walk from the button that had it (`from`, counted from the first one) to the
// button `to`, which Space presses. The buttons, in the menu's order: "Berechtigungen
// einrichten …", "iPad koppeln …", "Gekoppelte Geräte …", "Beim Anmelden starten", "Status erneut
// prüfen", "morvik Tellwind Host beenden".
void pressInWindow(TrayDriver& tray, const TrayDesktop::TopLevel& window, int from, int to) {
  tray.focus(window);
  for (int step = from; step < to; ++step) tray.desktop().key(kKeyTab);
  for (int step = from; step > to; --step) tray.desktop().key(kKeyTab, kKeyShift);
  tray.desktop().key(kKeySpace);
}

// Windows of the host titled with the product name other than `known` ones: its alerts.
std::optional<TrayDesktop::TopLevel> alertOf(TrayDriver& tray, TrayHost& host,
                                             std::vector<std::uint32_t> known) {
  return tray.windowOf(host, [known = std::move(known)](const TrayDesktop::TopLevel& window) {
    return TrayDriver::titled(ui::texts::productName)(window) &&
           std::ranges::find(known, window.window) == known.end();
  });
}

// A second start of the host of `directory`: it asks the running host for its window, says it
// is running already and ends with 0.
void startAgain(TrayHost& first, const fs::path& directory) {
  TrayHost second(directory, {.outputDirectory = directory / "second-start"});
  EXPECT_EQ(second.process().wait(30s), 0) << second.log();
  EXPECT_TRUE(contains(second.log(), "Tellwind Host läuft bereits")) << second.log();
  EXPECT_EQ(first.process().wait(0ms), std::nullopt) << "the first host ended\n" << first.log();
}

// A desktop without a tray (trayer ended): the host's window stands in for the icon, drives
// the same pairing window and devices dialog, hides on close and comes back with a second
// start; a tray that starts later gets the icon.
TEST_F(MenuBarTest, WithoutATrayTheHostsWindowPairsRevokesAndComesBackOnASecondStart) {
  auto& stack = TrayStack::shared();
  ASSERT_TRUE(stack.stopTray());
  // Whatever happens below, the next test finds its tray.
  struct TrayBack {
    TrayStack& stack;
    ~TrayBack() { EXPECT_TRUE(stack.startTray()); }
  } trayBack{stack};

  // Stores of its own: the keyring holds what the other tests paired and revoked.
  TrayHost host(directory_, {.storeBackend = "file"});
  const auto window = tray_->windowOf(host, TrayDriver::titled(ui::texts::productName));
  ASSERT_TRUE(window.has_value()) << host.log();
  EXPECT_TRUE(contains(host.log(), "Kein Infobereich (System Tray) verfügbar")) << host.log();
  ASSERT_TRUE(host.logged("Live-Codec: h264")) << host.log();
  EXPECT_GE(window->rect.width, 300);
  EXPECT_GE(window->rect.height, 200);
  ASSERT_TRUE(tray_->screenshotOf(*window, "host-window-no-tray-xvfb.png").has_value());

  // "iPad koppeln …": the keyboard starts on the first button.
  pairing::test::PairingClient tablet;
  pressInWindow(*tray_, *window, 0, 1);
  const auto payload =
      pairWithWindow(host, tray_->pairingWindowOf(host, "pairing-window-no-tray-xvfb.png"), tablet);
  ASSERT_TRUE(payload.has_value());
  run([&]() -> asio::awaitable<void> {
    auto admitted = co_await connectTablet(io_, *payload, tablet.certificate());
    EXPECT_TRUE(admitted.has_value()) << "the tablet paired through the window was refused";
  });

  // "Gekoppelte Geräte …" → "Widerrufen …" → "Widerrufen".
  pressInWindow(*tray_, *window, 1, 2);
  const auto devices = alertOf(*tray_, host, {window->window});
  ASSERT_TRUE(devices.has_value()) << host.log();
  (void)tray_->screenshotOf(*devices, "paired-devices-no-tray-xvfb.png");
  tray_->focus(*devices);
  tray_->desktop().key(kKeyTab);
  tray_->desktop().key(kKeyTab);
  tray_->desktop().key(kKeySpace);
  const auto confirmation = alertOf(*tray_, host, {window->window, devices->window});
  ASSERT_TRUE(confirmation.has_value()) << "no confirmation";
  tray_->focus(*confirmation);
  tray_->desktop().key(kKeyReturn);
  // The list comes back once the revocation is stored.
  const auto list = alertOf(*tray_, host, {window->window, devices->window, confirmation->window});
  ASSERT_TRUE(list.has_value()) << host.log();
  run([&]() -> asio::awaitable<void> {
    auto again = co_await connectTablet(io_, *payload, tablet.certificate(), 8);
    EXPECT_FALSE(again.has_value()) << "the revoked tablet was let in again";
  });
  tray_->focus(*list);
  tray_->desktop().key(kKeyEscape);
  ASSERT_TRUE(tray_->closeWindow(host, *list));

  // Closing hides the window and says once that the host goes on.
  ASSERT_TRUE(tray_->closeWindow(host, *window)) << "the window stays";
  const auto note = alertOf(*tray_, host, {});
  ASSERT_TRUE(note.has_value()) << host.log();
  (void)tray_->screenshotOf(*note, "window-closed-note-xvfb.png");
  tray_->focus(*note);
  tray_->desktop().key(kKeyReturn);
  ASSERT_TRUE(tray_->closeWindow(host, *note));

  // A second start brings the window of the same process back (Qt may map it as a new X window).
  startAgain(host, directory_);
  const auto back = tray_->windowOf(host, TrayDriver::titled(ui::texts::productName));
  ASSERT_TRUE(back.has_value()) << host.log();
  EXPECT_EQ(back->rect.width, window->rect.width);
  EXPECT_EQ(back->rect.height, window->rect.height);
  ASSERT_TRUE(tray_->screenshotOf(*back, "host-window-again-no-tray-xvfb.png").has_value());

  // The host still pairs and serves through it.
  pairing::test::PairingClient secondTablet;
  pressInWindow(*tray_, *back, 2, 1);
  const auto secondPayload = pairWithWindow(
      host, tray_->pairingWindowOf(host, "pairing-window-second-no-tray-xvfb.png"), secondTablet);
  ASSERT_TRUE(secondPayload.has_value());
  run([&]() -> asio::awaitable<void> {
    auto admitted = co_await connectTablet(io_, *secondPayload, secondTablet.certificate());
    EXPECT_TRUE(admitted.has_value()) << "the newly paired tablet was refused";
  });

  // A panel that starts now gets the icon.
  ASSERT_TRUE(stack.startTray());
  EXPECT_TRUE(tray_->trayIcon(host).has_value());
  EXPECT_EQ(host.terminate(), 0) << host.log();
}

// With a tray the window stays hidden until a second start asks for it.
TEST_F(MenuBarTest, WithATrayASecondStartShowsTheHostsWindow) {
  TrayHost host(directory_, {});
  const auto icon = tray_->trayIcon(host);
  ASSERT_TRUE(icon.has_value());
  ASSERT_TRUE(tray_->chooseFromMenu(host, *icon, 5).has_value());  // "Status erneut prüfen"
  for (const auto& window : tray_->desktop().windowsOf(host.pid())) {
    EXPECT_FALSE(TrayDriver::titled(ui::texts::productName)(window)) << "a window without asking";
  }
  startAgain(host, directory_);
  const auto window = tray_->windowOf(host, TrayDriver::titled(ui::texts::productName));
  ASSERT_TRUE(window.has_value()) << host.log();
  EXPECT_FALSE(contains(host.log(), "Kein Infobereich")) << host.log();
  ASSERT_TRUE(tray_->screenshotOf(*window, "host-window-with-tray-xvfb.png").has_value());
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
    const auto dialog = tray_->windowOf(host, TrayDriver::titled(ui::texts::productName));
    ASSERT_TRUE(dialog.has_value()) << host.log();
    EXPECT_TRUE(tray_->desktop().trayIconsOf(host.pid(), TrayStack::shared().trayer).empty())
        << "the choice comes before the tray";
    const auto shot =
        tray_->screenshotOf(*dialog, std::string("address-choice-") + c.name + ".png");
    ASSERT_TRUE(shot.has_value());
    tray_->focus(*dialog);
    tray_->desktop().key(c.answer);
    ASSERT_TRUE(tray_->trayIcon(host).has_value());
    if (c.productive) {
      EXPECT_TRUE(host.logged("Live-Codec: h264")) << host.log();
    } else {
      // The tray comes up only after the composition, so its log is complete by now.
      EXPECT_FALSE(contains(host.log(), "Live-Codec")) << host.log();
    }
    EXPECT_EQ(host.terminate(), 0) << host.log();
  }
}

// A store file or directory others can reach stops the host with one line and a status
// naming it and what is wrong; once mended, "Status erneut prüfen" composes the host again
// from the stores on, without a restart.
TEST_F(MenuBarTest, AStoreOthersCanReachIsNamedAndARefreshComposesAgain) {
  const struct {
    const char* name;
    bool directory;  // else the trusted devices' file
    const char* what;
  } cases[] = {{"file", false, " ist für andere zugänglich (Modus 0644, erwartet 0600)"},
               {"directory", true, " ist für andere zugänglich (Modus 0755, erwartet 0700)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path store = directory_ / c.name / "data" / "tellwind";
    const fs::path devices = store / "com.morvik.tellwind.host.trusted-devices--v1";
    fs::create_directories(store);
    std::ofstream(devices) << "[]";
    fs::permissions(store, fs::perms::owner_all);
    fs::permissions(devices, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path open = c.directory ? store : devices;
    fs::permissions(
        open,
        fs::perms::group_read | fs::perms::others_read |
            (c.directory ? fs::perms::group_exec | fs::perms::others_exec : fs::perms::none),
        fs::perm_options::add);
    TrayHost host(directory_ / c.name, {.storeBackend = "file"});
    const auto icon = tray_->trayIcon(host);
    ASSERT_TRUE(icon.has_value()) << host.log();
    EXPECT_TRUE(host.logged("Fehler: Host nicht betriebsbereit: " +
                            std::string(c.directory ? "Der Ordner " : "Die Datei ") +
                            open.string() + c.what))
        << host.log();
    EXPECT_FALSE(contains(host.log(), "Live-Codec")) << host.log();

    fs::permissions(open, fs::perms::group_all | fs::perms::others_all, fs::perm_options::remove);
    ASSERT_TRUE(tray_->chooseFromMenu(host, *icon, 5).has_value()) << "Status erneut prüfen";
    EXPECT_TRUE(host.logged("Live-Codec: h264")) << host.log();
    EXPECT_EQ(host.terminate(), 0) << host.log();
  }
}

// "--readiness-status" reads the trusted devices as the live host would: a list it cannot
// read is not ready, with one line naming the file and what is wrong with it.
TEST_F(MenuBarTest, ReadinessNamesATrustFileOthersCanRead) {
  const fs::path store = directory_ / "data" / "tellwind";
  const fs::path devices = store / "com.morvik.tellwind.host.trusted-devices--v1";
  fs::create_directories(store);
  fs::permissions(store, fs::perms::owner_all);
  std::ofstream(devices) << "[]";
  fs::permissions(devices, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
  TrayHost readiness(directory_, {.storeBackend = "file", .arguments = {"--readiness-status"}});
  EXPECT_EQ(readiness.process().wait(), 1) << readiness.log();
  EXPECT_EQ(readiness.process().standardOutput(), "readiness=trust_store_unavailable\n");
  EXPECT_TRUE(contains(readiness.log(), "Fehler: Die Datei " + devices.string() +
                                            " ist für andere zugänglich (Modus 0644, erwartet "
                                            "0600); sie wird nicht verwendet (Status -6)."))
      << readiness.log();
}

// A machine whose only address is loopback: the tray's status and the log name the missing
// private address and the ranges that count, not the pairing core such a host lacks.
TEST_F(MenuBarTest, WithoutAPrivateAddressTheTrayNamesTheCause) {
  TrayHost host(directory_, {.storeBackend = "file", .noAddress = true});
  ASSERT_TRUE(tray_->trayIcon(host).has_value()) << host.log();
  EXPECT_TRUE(host.logged(
      "Fehler: Host nicht betriebsbereit: Keine private Netzwerkadresse gefunden. Der Host "
      "braucht eine Adresse aus 10.0.0.0/8, 172.16.0.0/12 oder 192.168.0.0/16 (LAN oder VPN)."))
      << host.log();
  EXPECT_FALSE(contains(host.log(), "in diesem Build nicht")) << host.log();
  EXPECT_EQ(host.terminate(), 0) << host.log();
}

// The keyring's bus is gone: the host still shows its tray, and pairing answers with the
// error alert instead of a pairing window.
TEST_F(MenuBarTest, WithoutTheKeyringTheTrayRunsDegraded) {
  TrayHost host(directory_,
                {.environment = {{"DBUS_SESSION_BUS_ADDRESS",
                                  "unix:path=" + (directory_ / "no-session-bus").string()}}});
  const auto icon = tray_->trayIcon(host);
  ASSERT_TRUE(icon.has_value());
  EXPECT_TRUE(
      host.logged("Host nicht betriebsbereit: Auf dem Sitzungsbus ist kein Schlüsselbund "
                  "(Secret Service) erreichbar (Status -4)."))
      << host.log();
  ASSERT_TRUE(tray_->chooseFromMenu(host, *icon, 2).has_value());
  const auto alert = tray_->windowOf(host, TrayDriver::titled(ui::texts::productName));
  ASSERT_TRUE(alert.has_value()) << host.log();
  for (const auto& window : tray_->desktop().windowsOf(host.pid())) {
    EXPECT_FALSE(window.title.starts_with(ui::texts::pairingTitle)) << window.title;
  }
  tray_->focus(*alert);
  tray_->desktop().key(kKeyReturn);
  EXPECT_FALSE(contains(host.log(), "Live-Codec")) << host.log();
  EXPECT_EQ(host.terminate(), 0) << host.log();
}

}  // namespace
}  // namespace tw::app::testing
