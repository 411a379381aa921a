// The viewer's window: the paired hosts that are online (and typed addresses), pairing, the
// chosen host's window list, the streamed window, and a status line with the session's figures.
//
// Everything runs on the Qt thread. The session's and the host browser's callbacks arrive on
// their own threads and are posted here; a callback of a session that has since been replaced
// is dropped.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/discovery/avahi_host_browser.h"
#include "client/discovery/host_list.h"
#include "client/identity/paired_host_store.h"
#include "client/identity/viewer_identity.h"
#include "client/viewer/session_port.h"
#include "client/viewer/video_widget.h"
#include "client/viewer/viewer_pairing.h"

namespace tw::client {

struct ViewerEnvironment {
  ViewerIdentity identity;
  // Where the paired hosts are kept (the identity's directory).
  std::filesystem::path dataDirectory;
  SessionFactory sessions = makeLiveSession;
  // Empty: pairs for real with the identity and remembers the host in dataDirectory.
  PairingFunction pair;
  // Empty: no browsing (the list then holds typed addresses only).
  std::function<std::unique_ptr<AvahiHostBrowser>(HostBrowserCallbacks)> browse;
  // Address the viewer sends from; empty lets the system choose.
  std::string localAddress;
  std::chrono::milliseconds resizeDebounce{250};
};

class MainWindow final : public QMainWindow {
 public:
  explicit MainWindow(ViewerEnvironment environment, QWidget* parent = nullptr);
  // Ends the session and the browser before the widgets go.
  ~MainWindow() override;

  enum class Page { hosts = 0, windows = 1, video = 2 };
  [[nodiscard]] Page page() const;
  [[nodiscard]] QString statusText() const;
  [[nodiscard]] const std::vector<HostEntry>& shownHosts() const { return shown_; }
  [[nodiscard]] VideoWidget& videoWidget() { return *video_; }

  // What the buttons do, reachable for tests and scripts.
  void connectToHost(const HostEntry& host);
  void disconnectFromHost();
  void openPairingDialog();
  void openAddressDialog();
  // The browser's results, as they arrive on the Qt thread.
  void announcementResolved(const std::string& key, const Announcement& announcement);
  void announcementRemoved(const std::string& key);
  void discoveryUnavailable(const std::string& detail);
  void reloadPairedHosts();

 private:
  ViewerCallbacks sessionCallbacks(std::uint64_t generation);
  template <typename Function>
  void post(std::uint64_t generation, Function function);
  void onState(ViewerState state, const std::string& detail);
  void onWindows(const std::vector<ViewerWindow>& windows);
  void onStatistics(const ViewerStatistics& statistics);
  void presentLatestFrame();
  void dropPendingFrame();
  void refreshHosts();
  void showPage(Page page);
  void setStatus(const QString& text);

  ViewerEnvironment environment_;
  PairedHostStore pairedStore_;
  HostList hostList_;
  std::vector<HostEntry> shown_;
  bool storeFailed_ = false;
  std::vector<ViewerWindow> windows_;
  std::unique_ptr<SessionPort> session_;
  std::uint64_t generation_ = 0;
  HostEntry connectedHost_;
  QString baseStatus_;
  QString figures_;
  std::unique_ptr<AvahiHostBrowser> browser_;

  // The newest decoded picture waits here for the Qt thread; older ones are dropped.
  std::mutex frameMutex_;
  std::shared_ptr<const DecodedFrame> latestFrame_;
  bool framePosted_ = false;

  QStackedWidget* pages_;
  QListWidget* hosts_;
  QLabel* hostsHint_;
  QPushButton* connect_;
  QLabel* windowsHeading_;
  QListWidget* windowList_;
  QPushButton* select_;
  VideoWidget* video_;
  QLabel* status_;
};

}  // namespace tw::client
