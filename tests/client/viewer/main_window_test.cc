/*
 * Drives the viewer's main window against fake sessions and a temporary data directory that holds
 * one paired host. SetUp stores that host and builds an environment whose session factory hands
 * out FakeSession objects while keeping raw pointers to them. Each test then plays the host by
 * calling the callbacks a fake was given, and checks the page, the status line, the lists and the
 * video widget. The window deletes the sessions it stops, so stops are counted through a shared
 * int. Each UI step is followed by settle() so queued work runs before the checks.
 */
#include "client/viewer/main_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "tests/client/viewer/fake_session.h"
#include "tests/host/ui/qt_test_environment.h"

namespace tw::client {
namespace {

using test::FakeSession;
using test::SolidFrame;
using tw::ui::test::settle;

namespace fs = std::filesystem;

// A 64-character host id whose first twelve characters reappear in the announced service name used
// for it below; kStranger is a well-formed id that was never paired.
const std::string kHostA = "0123456789ab" + std::string(52, 'a');
const std::string kStranger = std::string(64, 'c');
const std::string kPinA = std::string(63, '0') + "7";

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in this buffer in place and returns that same buffer, which
    // becomes the directory for this test.
    std::string pattern = (fs::temp_directory_path() / "tw-viewer-window-XXXXXX").string();
    directory_ = ::mkdtemp(pattern.data());
    ASSERT_TRUE(PairedHostStore(directory_)
                    .remember({kHostA, defaultHostName(kHostA), "10.77.0.1", 47820, kPinA})
                    .has_value());
    ViewerEnvironment environment;
    environment.identity.certificateDer = {1, 2, 3};
    environment.identity.tlsKeyPkcs8 = {4, 5, 6};
    environment.dataDirectory = directory_;
    // With no debounce, the resize the window asks for when the video page appears reaches the
    // fake session within settle().
    environment.resizeDebounce = std::chrono::milliseconds(0);
    // The raw pointer is kept before ownership moves to the window, and stopCount points at stops_
    // so stops can still be counted after the window deletes the session.
    environment.sessions = [this](ViewerSessionOptions options, ViewerCallbacks callbacks) {
      auto session = std::make_unique<FakeSession>(std::move(options), std::move(callbacks));
      session->stopCount = &stops_;
      sessions_.push_back(session.get());
      return session;
    };
    window_ = std::make_unique<MainWindow>(std::move(environment));
    window_->show();
    settle();
  }
  void TearDown() override {
    window_.reset();
    settle();
    fs::remove_all(directory_);
  }

  template <typename T>
  T* child(const char* name) {
    return window_->findChild<T*>(QString::fromLatin1(name));
  }
  void click(const char* name) {
    auto* target = child<QPushButton>(name);
    ASSERT_NE(target, nullptr) << name;
    target->click();
    settle();
  }
  // Connects to the host the list shows first and plays a host that streams "Editor".
  FakeSession& stream() {
    click("connectButton");
    FakeSession& session = *sessions_.back();
    session.callbacks.onState(ViewerState::connected, "");
    session.callbacks.onWindows({{"x11-v1:a", "Terminal"}, {"x11-v1:b", "Editor"}});
    settle();
    // Row 1 is the second listed window, so the select click asks for x11-v1:b, which the connect
    // test checks.
    child<QListWidget>("windowList")->setCurrentRow(1);
    click("selectButton");
    session.callbacks.onState(ViewerState::streaming, "");
    settle();
    return session;
  }

  fs::path directory_;
  std::vector<FakeSession*> sessions_;  // deleted by the window once stopped
  int stops_ = 0;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowTest, ListsPairedHostsOnlineAndAtTheirPairingAddress) {
  ASSERT_EQ(window_->shownHosts().size(), 1u);
  EXPECT_EQ(window_->shownHosts()[0].source, HostEntry::Source::pairingCode);
  EXPECT_EQ(window_->shownHosts()[0].address, "10.77.0.1");
  EXPECT_TRUE(child<QListWidget>("hostList")
                  ->item(0)
                  ->text()
                  .endsWith(QStringLiteral("10.77.0.1:47820 (aus dem Pairing-Code)")))
      << child<QListWidget>("hostList")->item(0)->text().toStdString();

  // One announcement is for the paired kHostA at a new address and port, the other for an unpaired
  // key. The kHostA entry is listed first and keeps the paired pin. When discovery fails, one
  // entry remains and the reason shows in the status text.
  window_->announcementResolved("2/0/a", {"Tellwind-0123456789ab", kHostA, "192.168.7.7", 47821});
  window_->announcementResolved("2/0/c", {"Tellwind-cccccccccccc", kStranger, "192.168.7.8", 1});
  ASSERT_EQ(window_->shownHosts().size(), 2u) << "the stranger is not offered";
  EXPECT_EQ(window_->shownHosts()[0].source, HostEntry::Source::announced);
  EXPECT_EQ(window_->shownHosts()[0].address, "192.168.7.7");
  EXPECT_EQ(window_->shownHosts()[0].tlsPin, kPinA);
  EXPECT_EQ(child<QListWidget>("hostList")->count(), 2);

  window_->discoveryUnavailable("Daemon not running");
  EXPECT_EQ(window_->shownHosts().size(), 1u);
  EXPECT_TRUE(window_->statusText().contains(QStringLiteral("Daemon not running")));
}

TEST_F(MainWindowTest, ConnectsWithTheIdentityAndThePairedPinThenSelectsAWindow) {
  FakeSession& session = stream();
  EXPECT_TRUE(session.started);
  // The options the factory received must carry the environment's identity bytes and the pin
  // parsed from kPinA.
  EXPECT_EQ(session.options.credentials.certificateDer, (Bytes{1, 2, 3}));
  EXPECT_EQ(session.options.credentials.privateKeyDer, (Bytes{4, 5, 6}));
  EXPECT_EQ(session.options.hostPin, *parseHostPin(kPinA));
  const auto* address = reinterpret_cast<const sockaddr_in*>(&session.options.host);
  EXPECT_EQ(ntohs(address->sin_port), 47820);
  EXPECT_EQ(session.selected, std::vector<std::string>{"x11-v1:b"});

  EXPECT_EQ(window_->page(), MainWindow::Page::video);
  VideoWidget& video = window_->videoWidget();
  ASSERT_FALSE(session.resizes.empty()) << "the host fits the window to the video area";
  EXPECT_EQ(session.resizes.back(), std::make_pair(static_cast<std::uint32_t>(video.width()),
                                                   static_cast<std::uint32_t>(video.height())));

  session.callbacks.onDecodedFrame(std::make_shared<SolidFrame>(320, 200, 0xff336699u));
  settle();
  ASSERT_EQ(video.currentImage().size(), QSize(320, 200));
  const VideoPlacement where = video.placement();
  // A press at the centre of where the 320 × 200 frame is drawn must reach the host as pixel (160,
  // 100), converted by hostCoordinateForPixel.
  const QPointF centre(where.x + where.width / 2, where.y + where.height / 2);
  QMouseEvent press(QEvent::MouseButtonPress, centre, video.mapToGlobal(centre), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&video, &press);
  ASSERT_EQ(session.pointers.size(), 1u);
  EXPECT_EQ(session.pointers[0].x, hostCoordinateForPixel(160, 320));
  EXPECT_EQ(session.pointers[0].y, hostCoordinateForPixel(100, 200));

  ViewerStatistics statistics;
  statistics.framesPerSecond = 59.94;
  statistics.bitsPerSecond = 4'200'000;
  statistics.latencyMilliseconds = 12.3;
  session.callbacks.onStatistics(statistics);
  settle();
  // The status line uses a decimal comma and one decimal place: 59.94 fps shows as 59,9 and
  // 4,200,000 bit/s as 4,2 Mbit/s.
  EXPECT_TRUE(
      window_->statusText().endsWith(QStringLiteral("59,9 fps · 4,2 Mbit/s · Latenz 12,3 ms")))
      << window_->statusText().toStdString();
}

TEST_F(MainWindowTest, EndingTheSessionReturnsToTheWindowsAndAnEndedConnectionToTheHosts) {
  FakeSession& session = stream();
  // The end button only sends the request. The page goes back to the window list, with the picture
  // cleared, once the host reports connected again.
  click("endButton");
  EXPECT_EQ(session.endRequests, 1);
  session.callbacks.onState(ViewerState::connected, "");
  settle();
  EXPECT_EQ(window_->page(), MainWindow::Page::windows);
  EXPECT_TRUE(window_->videoWidget().currentImage().isNull());

  session.callbacks.onState(ViewerState::waitingToReconnect, "connection lost");
  settle();
  EXPECT_TRUE(window_->statusText().contains(QStringLiteral("neuer Versuch")));
  // An ended state stops the session once and returns to the host list, with the detail shown in
  // parentheses in the status line.
  session.callbacks.onState(ViewerState::ended, "host pin refused");
  settle();
  EXPECT_EQ(stops_, 1);
  EXPECT_EQ(window_->page(), MainWindow::Page::hosts);
  EXPECT_EQ(window_->statusText(), QStringLiteral("Verbindung beendet (host pin refused)"));
}

TEST_F(MainWindowTest, ASessionThatWasReplacedCannotChangeTheWindow) {
  click("connectButton");
  FakeSession& first = *sessions_.back();
  // Copied before disconnecting, because the window deletes the first session once it stops it;
  // later calls through this copy stand for events from a replaced session.
  const ViewerCallbacks old = first.callbacks;
  // A picture still on its way when the user disconnects.
  old.onDecodedFrame(std::make_shared<SolidFrame>(64, 48, 0xff000000u));
  click("disconnectButton");
  EXPECT_EQ(stops_, 1);
  EXPECT_EQ(window_->page(), MainWindow::Page::hosts);

  click("connectButton");
  ASSERT_EQ(sessions_.size(), 2u);
  // After the second connect, these stale events must leave the window list empty, the page on
  // windows and no picture shown.
  old.onWindows({{"x11-v1:z", "Stale"}});
  old.onState(ViewerState::streaming, "");
  settle();
  EXPECT_EQ(child<QListWidget>("windowList")->count(), 0);
  EXPECT_EQ(window_->page(), MainWindow::Page::windows);
  EXPECT_TRUE(window_->videoWidget().currentImage().isNull());

  // The new session's pictures are shown; the dropped one did not block the way.
  FakeSession& second = *sessions_.back();
  second.callbacks.onState(ViewerState::streaming, "");
  second.callbacks.onDecodedFrame(std::make_shared<SolidFrame>(64, 48, 0xff00ff00u));
  settle();
  EXPECT_EQ(window_->videoWidget().currentImage().size(), QSize(64, 48));
}

TEST_F(MainWindowTest, ADamagedHostFileIsShownAndKept) {
  const fs::path file = PairedHostStore(directory_).file();
  { std::ofstream(file) << "{broken"; }
  window_->reloadPairedHosts();
  EXPECT_TRUE(window_->shownHosts().empty());
  auto* hint = child<QLabel>("hostsHint");
  ASSERT_NE(hint, nullptr);
  EXPECT_TRUE(hint->text().contains(QString::fromStdString(file.string())));
  EXPECT_FALSE(child<QPushButton>("connectButton")->isEnabled());
}

}  // namespace
}  // namespace tw::client
