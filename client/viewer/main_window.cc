/*
 * Shows three stacked pages (hosts, the windows of a connected host, the streamed video) and
 * drives one session at a time, made through environment_.sessions. Host rows come from hostList_,
 * which is fed by the paired-host store, typed addresses and discovery announcements.
 * refreshHosts() copies its entries into shown_, so a list row is an index into shown_. Discovery
 * and session callbacks are queued onto the window's thread. Session calls carry a generation
 * number that is raised whenever a session is dropped, so stale ones are discarded. Decoded frames
 * share one slot, so at most one presentation is queued and only the newest picture is shown.
 */
#include "client/viewer/main_window.h"

#include <QHBoxLayout>
#include <QStatusBar>
#include <QVBoxLayout>

#include "client/viewer/address_dialog.h"
#include "client/viewer/pairing_dialog.h"
#include "client/viewer/status_line.h"
#include "client/viewer/viewer_texts.h"

namespace tw::client {
namespace {

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

QPushButton* button(const char* label, const char* name, QWidget* parent) {
  auto* created = new QPushButton(text(label), parent);
  created->setObjectName(name);
  return created;
}

}  // namespace

// pairedStore_ is built from environment_.dataDirectory, so environment_ must be declared before
// pairedStore_ in the class; member order decides the order of initialisation.
MainWindow::MainWindow(ViewerEnvironment environment, QWidget* parent)
    : QMainWindow(parent),
      environment_(std::move(environment)),
      pairedStore_(environment_.dataDirectory) {
  setObjectName("viewerWindow");
  setWindowTitle(text(texts::productName));
  pages_ = new QStackedWidget(this);
  setCentralWidget(pages_);

  // The hosts.
  auto* hostsPage = new QWidget(pages_);
  auto* hostsHeading = new QLabel(text(texts::hostsHeading), hostsPage);
  hosts_ = new QListWidget(hostsPage);
  hosts_->setObjectName("hostList");
  hostsHint_ = new QLabel(text(texts::hostsNone), hostsPage);
  hostsHint_->setObjectName("hostsHint");
  hostsHint_->setWordWrap(true);
  connect_ = button(texts::connect, "connectButton", hostsPage);
  auto* pair = button(texts::pairHost, "pairButton", hostsPage);
  auto* typeAddress = button(texts::enterAddress, "addressButton", hostsPage);
  auto* hostButtons = new QHBoxLayout;
  hostButtons->addWidget(pair);
  hostButtons->addWidget(typeAddress);
  hostButtons->addStretch();
  hostButtons->addWidget(connect_);
  auto* hostsLayout = new QVBoxLayout(hostsPage);
  hostsLayout->addWidget(hostsHeading);
  hostsLayout->addWidget(hosts_);
  hostsLayout->addWidget(hostsHint_);
  hostsLayout->addLayout(hostButtons);
  // Pages are added in the order of the Page values, because page() and showPage() cast between a
  // Page and the stack index.
  pages_->addWidget(hostsPage);

  // The windows of the connected host.
  auto* windowsPage = new QWidget(pages_);
  windowsHeading_ = new QLabel(windowsPage);
  windowList_ = new QListWidget(windowsPage);
  windowList_->setObjectName("windowList");
  select_ = button(texts::showWindow, "selectButton", windowsPage);
  auto* refresh = button(texts::refreshWindows, "refreshButton", windowsPage);
  auto* disconnect = button(texts::disconnect, "disconnectButton", windowsPage);
  auto* windowButtons = new QHBoxLayout;
  windowButtons->addWidget(disconnect);
  windowButtons->addWidget(refresh);
  windowButtons->addStretch();
  windowButtons->addWidget(select_);
  auto* windowsLayout = new QVBoxLayout(windowsPage);
  windowsLayout->addWidget(windowsHeading_);
  windowsLayout->addWidget(windowList_);
  windowsLayout->addLayout(windowButtons);
  pages_->addWidget(windowsPage);

  // The streamed window.
  auto* videoPage = new QWidget(pages_);
  // Input from the video widget goes to the current session, if there is one, and is dropped
  // otherwise; an InputRefusal is ignored.
  VideoInputSink sink;
  sink.pointer = [this](std::uint16_t x, std::uint16_t y, std::optional<ViewerPointerButton> b,
                        std::optional<bool> pressed) {
    if (session_) (void)session_->sendPointer(x, y, b, pressed);
  };
  sink.scroll = [this](std::int32_t dx, std::int32_t dy) {
    if (session_) (void)session_->sendScroll(dx, dy);
  };
  sink.key = [this](const KeyInput& key) {
    if (session_) (void)session_->sendKey(key.usage, key.pressed, key.modifiers, key.repeat);
  };
  sink.resize = [this](std::uint32_t width, std::uint32_t height) {
    if (session_) (void)session_->requestResize(width, height);
  };
  video_ = new VideoWidget(std::move(sink), environment_.resizeDebounce, videoPage);
  auto* end = button(texts::endSession, "endButton", videoPage);
  auto* videoButtons = new QHBoxLayout;
  videoButtons->addStretch();
  videoButtons->addWidget(end);
  auto* videoLayout = new QVBoxLayout(videoPage);
  videoLayout->setContentsMargins(0, 0, 0, 0);
  videoLayout->addLayout(videoButtons);
  videoLayout->addWidget(video_, 1);
  pages_->addWidget(videoPage);

  status_ = new QLabel(this);
  status_->setObjectName("statusLine");
  statusBar()->addWidget(status_, 1);
  setStatus(text(texts::statusIdle));
  resize(960, 640);

  // The row is checked against shown_, since the list and shown_ are rebuilt together in
  // refreshHosts().
  QObject::connect(connect_, &QPushButton::clicked, this, [this] {
    const int row = hosts_->currentRow();
    if (row >= 0 && static_cast<std::size_t>(row) < shown_.size()) {
      connectToHost(shown_[static_cast<std::size_t>(row)]);
    }
  });
  QObject::connect(hosts_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    const int row = hosts_->row(item);
    if (row >= 0 && static_cast<std::size_t>(row) < shown_.size()) {
      connectToHost(shown_[static_cast<std::size_t>(row)]);
    }
  });
  QObject::connect(pair, &QPushButton::clicked, this, [this] { openPairingDialog(); });
  QObject::connect(typeAddress, &QPushButton::clicked, this, [this] { openAddressDialog(); });
  QObject::connect(refresh, &QPushButton::clicked, this, [this] {
    if (session_) session_->refreshWindows();
  });
  QObject::connect(disconnect, &QPushButton::clicked, this, [this] { disconnectFromHost(); });
  const auto selectCurrent = [this] {
    const int row = windowList_->currentRow();
    if (session_ && row >= 0 && static_cast<std::size_t>(row) < windows_.size()) {
      session_->selectWindow(windows_[static_cast<std::size_t>(row)].id);
    }
  };
  QObject::connect(select_, &QPushButton::clicked, this, selectCurrent);
  QObject::connect(windowList_, &QListWidget::itemActivated, this, selectCurrent);
  // This only asks for the end; the page changes later, when onState receives the new state.
  QObject::connect(end, &QPushButton::clicked, this, [this] {
    if (session_) session_->endSession();
  });

  // Paired hosts are loaded before discovery starts, so the first announcements merge into a list
  // that already holds them.
  reloadPairedHosts();
  if (environment_.browse) {
    HostBrowserCallbacks callbacks;
    callbacks.onResolved = [this](const std::string& key, const Announcement& announcement) {
      // key and announcement are copied into the queued call, so it does not depend on the
      // callback's arguments still being alive.
      QMetaObject::invokeMethod(
          this, [this, key, announcement] { announcementResolved(key, announcement); },
          Qt::QueuedConnection);
    };
    callbacks.onRemoved = [this](const std::string& key) {
      QMetaObject::invokeMethod(
          this, [this, key] { announcementRemoved(key); }, Qt::QueuedConnection);
    };
    callbacks.onUnavailable = [this](const std::string& detail) {
      QMetaObject::invokeMethod(
          this, [this, detail] { discoveryUnavailable(detail); }, Qt::QueuedConnection);
    };
    browser_ = environment_.browse(std::move(callbacks));
  }
}

MainWindow::~MainWindow() {
  // Discovery is stopped first, then the session, so neither can post to a window that is being
  // destroyed.
  browser_.reset();
  if (session_) session_->stop();
  session_.reset();
}

MainWindow::Page MainWindow::page() const { return static_cast<Page>(pages_->currentIndex()); }

QString MainWindow::statusText() const { return status_->text(); }

void MainWindow::showPage(Page page) { pages_->setCurrentIndex(static_cast<int>(page)); }

// baseStatus_ keeps the text without figures, so onStatistics can render it again: base "B" with
// figures "F" shows "B · F".
void MainWindow::setStatus(const QString& base) {
  baseStatus_ = base;
  status_->setText(figures_.isEmpty() ? base : base + QStringLiteral(" · ") + figures_);
}

void MainWindow::reloadPairedHosts() {
  const auto paired = pairedStore_.load();
  if (!paired) {
    // A damaged file stays as it is; the user sees why no host is offered.
    hostsHint_->setText(QString::fromStdString(paired.error().message()));
    storeFailed_ = true;
    // While the file cannot be read, no paired host is offered.
    hostList_.setPairedHosts({});
  } else {
    hostsHint_->setText(text(texts::hostsNone));
    storeFailed_ = false;
    hostList_.setPairedHosts(*paired);
    // Where the pairing code said the host listens is the first address to try.
    for (const PairedHost& host : *paired) {
      hostList_.addPairingCodeAddress(host.hostId, host.address, host.port);
    }
  }
  refreshHosts();
}

void MainWindow::refreshHosts() {
  shown_ = hostList_.entries();
  hosts_->clear();
  for (const HostEntry& entry : shown_) {
    QString label = QString::fromStdString(entry.name) + QStringLiteral("  —  ") +
                    QString::fromStdString(entry.address) + QStringLiteral(":") +
                    QString::number(entry.port);
    if (entry.source == HostEntry::Source::typed) label += text(texts::hostTypedSuffix);
    if (entry.source == HostEntry::Source::pairingCode) {
      label += text(texts::hostPairingCodeSuffix);
    }
    hosts_->addItem(label);
  }
  if (!shown_.empty()) hosts_->setCurrentRow(0);
  // The hint also stays visible after a failed load when other entries exist, so the load error
  // keeps showing.
  hostsHint_->setVisible(shown_.empty() || storeFailed_);
  connect_->setEnabled(!shown_.empty());
}

void MainWindow::announcementResolved(const std::string& key, const Announcement& announcement) {
  hostList_.announcementResolved(key, announcement);
  refreshHosts();
}

void MainWindow::announcementRemoved(const std::string& key) {
  hostList_.announcementRemoved(key);
  refreshHosts();
}

void MainWindow::discoveryUnavailable(const std::string& detail) {
  hostList_.clearAnnouncements();
  refreshHosts();
  // The status changes only on the hosts page with no session, so a connection status is not
  // overwritten.
  if (page() == Page::hosts && !session_) {
    setStatus(text(texts::discoveryUnavailablePrefix) + QString::fromStdString(detail));
  }
}

void MainWindow::openPairingDialog() {
  // A pair function from the environment wins. The default one captures copies of the identity,
  // the directory and the local address, not this.
  PairingFunction pair = environment_.pair;
  if (!pair) {
    const ViewerIdentity identity = environment_.identity;
    const std::filesystem::path directory = environment_.dataDirectory;
    const std::string localAddress = environment_.localAddress;
    pair = [identity, directory, localAddress](const std::string& code) {
      PairedHostStore store(directory);
      return pairAndRemember(code, identity, store, localAddress);
    };
  }
  PairingDialog dialog(std::move(pair), this);
  // Reloaded only on success, so a newly paired host shows up at once.
  if (dialog.exec() == QDialog::Accepted) reloadPairedHosts();
}

void MainWindow::openAddressDialog() {
  // Loaded again each time the dialog opens; a failed load gives an empty list, and the dialog
  // then disables its use button.
  const auto paired = pairedStore_.load();
  AddressDialog dialog(paired ? *paired : std::vector<PairedHost>{}, this);
  if (dialog.exec() != QDialog::Accepted || !dialog.result()) return;
  const TypedAddress& typed = *dialog.result();
  hostList_.addTypedAddress(typed.hostId, typed.address, typed.port);
  refreshHosts();
}

template <typename Function>
void MainWindow::post(std::uint64_t generation, Function function) {
  QMetaObject::invokeMethod(
      this,
      [this, generation, function = std::move(function)]() mutable {
        // Checked when the call runs on the window's thread. If session 3 posts and the user then
        // disconnects (generation 4), the call is dropped.
        if (generation == generation_ && session_) function();
      },
      Qt::QueuedConnection);
}

ViewerCallbacks MainWindow::sessionCallbacks(std::uint64_t generation) {
  ViewerCallbacks callbacks;
  callbacks.onState = [this, generation](ViewerState state, const std::string& detail) {
    post(generation, [this, state, detail] { onState(state, detail); });
  };
  callbacks.onWindows = [this, generation](const std::vector<ViewerWindow>& windows) {
    post(generation, [this, windows] { onWindows(windows); });
  };
  callbacks.onSelectionRefused = [this, generation](const std::string& reason) {
    post(generation, [this, reason] {
      setStatus(text(texts::statusSelectionRefusedPrefix) + QString::fromStdString(reason));
    });
  };
  // Runs on whatever thread the session calls from, so it only touches the slot under frameMutex_.
  callbacks.onDecodedFrame = [this, generation](std::shared_ptr<const DecodedFrame> frame) {
    bool post_now = false;
    {
      std::lock_guard lock(frameMutex_);
      latestFrame_ = std::move(frame);
      // Only the first frame since the last presentation posts a call; later ones just replace
      // latestFrame_. With three frames before the window's thread runs, one call is queued and it
      // shows the third frame.
      post_now = !std::exchange(framePosted_, true);
    }
    if (post_now) post(generation, [this] { presentLatestFrame(); });
  };
  callbacks.onStatistics = [this, generation](const ViewerStatistics& statistics) {
    post(generation, [this, statistics] { onStatistics(statistics); });
  };
  return callbacks;
}

void MainWindow::presentLatestFrame() {
  std::shared_ptr<const DecodedFrame> frame;
  {
    std::lock_guard lock(frameMutex_);
    frame = std::move(latestFrame_);
    // The flag is cleared under the same lock, so the next frame posts again.
    framePosted_ = false;
  }
  if (frame) video_->showFrame(std::move(frame));
}

void MainWindow::dropPendingFrame() {
  std::lock_guard lock(frameMutex_);
  latestFrame_.reset();
  framePosted_ = false;
}

void MainWindow::connectToHost(const HostEntry& host) {
  // Keeps to one session at a time. The pending frame is also dropped when there was no session to
  // disconnect.
  disconnectFromHost();
  dropPendingFrame();
  // The entry keeps address and port apart; they are joined as "address:port" for
  // parseHostAddress.
  const auto address = parseHostAddress(host.address + ":" + std::to_string(host.port));
  const auto pin = parseHostPin(host.tlsPin);
  if (!address || !pin) {
    setStatus(text(texts::statusBadAddress));
    return;
  }
  ViewerSessionOptions options;
  options.credentials = {environment_.identity.certificateDer, environment_.identity.tlsKeyPkcs8};
  options.host = *address;
  options.hostPin = *pin;
  options.localAddress = environment_.localAddress;
  connectedHost_ = host;
  windows_.clear();
  windowList_->clear();
  windowsHeading_->setText(text(texts::windowsHeadingPrefix) + QString::fromStdString(host.name));
  // generation_ is raised before the callbacks capture it, so only this session's posts pass.
  // session_ is set before start(), so an early post finds it.
  session_ = environment_.sessions(std::move(options), sessionCallbacks(++generation_));
  setStatus(text(texts::statusConnectingPrefix) + QString::fromStdString(host.name) +
            QStringLiteral(" …"));
  showPage(Page::windows);
  session_->start();
}

void MainWindow::disconnectFromHost() {
  if (!session_) return;
  ++generation_;  // whatever the old session still posted is dropped
  // Input is turned off before the session goes away, so no input is sent to a session that is
  // stopping.
  video_->setInputEnabled(false);
  session_->stop();
  session_.reset();
  // A picture posted by the old session is dropped with its generation; the slot must not stay
  // marked as posted.
  dropPendingFrame();
  video_->clearFrame();
  figures_.clear();
  showPage(Page::hosts);
  setStatus(text(texts::statusIdle));
}

void MainWindow::onState(ViewerState state, const std::string& detail) {
  const QString host = QString::fromStdString(connectedHost_.name);
  const QString why =
      detail.empty() ? QString()
                     : QStringLiteral(" (") + QString::fromStdString(detail) + QStringLiteral(")");
  switch (state) {
    case ViewerState::connecting:
      setStatus(text(texts::statusConnectingPrefix) + host + QStringLiteral(" …"));
      break;
    // Also reached after a stream ends, which brings the view back to the window list.
    case ViewerState::connected:
      video_->setInputEnabled(false);
      video_->clearFrame();
      figures_.clear();
      showPage(Page::windows);
      setStatus(text(texts::statusConnectedPrefix) + host + text(texts::statusChooseWindow));
      break;
    case ViewerState::streaming:
      showPage(Page::video);
      video_->setInputEnabled(true);
      video_->setFocus(Qt::OtherFocusReason);
      // The host fits its window to the viewer's video area from the start.
      video_->requestCurrentSize();
      setStatus(text(texts::statusConnectedPrefix) + host);
      break;
    case ViewerState::waitingToReconnect:
      video_->setInputEnabled(false);
      figures_.clear();
      setStatus(text(texts::statusReconnecting) + why);
      break;
    case ViewerState::idle:
      break;
    // post() runs a call only while session_ is set, so session_ is non-null here. Raising
    // generation_ drops whatever this session still has queued.
    case ViewerState::ended: {
      // Ended for good: nothing of this session is needed any more.
      ++generation_;
      video_->setInputEnabled(false);
      session_->stop();
      session_.reset();
      dropPendingFrame();
      video_->clearFrame();
      figures_.clear();
      showPage(Page::hosts);
      setStatus(text(texts::statusEnded) + why);
      break;
    }
  }
}

void MainWindow::onWindows(const std::vector<ViewerWindow>& windows) {
  windows_ = windows;
  windowList_->clear();
  for (const ViewerWindow& window : windows_) {
    windowList_->addItem(QString::fromStdString(window.title));
  }
  // The first window is preselected, and the select button is enabled only when there is something
  // to select.
  if (!windows_.empty()) windowList_->setCurrentRow(0);
  select_->setEnabled(!windows_.empty());
}

void MainWindow::onStatistics(const ViewerStatistics& statistics) {
  // Statistics are shown only while the video page is up; on the other pages the figures stay
  // cleared.
  if (page() != Page::video) return;
  figures_ = QString::fromStdString(statusFigures(statistics));
  setStatus(baseStatus_);
}

}  // namespace tw::client
