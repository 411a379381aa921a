#include "host/platform/avahi/avahi_host_discovery_publisher.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/kit/product/bonjour_host_discovery_contract.h"

namespace tw::platform::avahi {
namespace {

using Clock = std::chrono::steady_clock;

// Avahi takes the service type and domain in their relative form.
std::string withoutTrailingDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return std::string(name);
}

struct StringListDeleter {
  void operator()(AvahiStringList* list) const { avahi_string_list_free(list); }
};
using StringList = std::unique_ptr<AvahiStringList, StringListDeleter>;

// The index of the interface that holds the IPv4 address `address`, or nullopt.
std::optional<int> interfaceHolding(const std::string& address) {
  in_addr wanted{};
  if (::inet_pton(AF_INET, address.c_str(), &wanted) != 1) return std::nullopt;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<int> index;
  for (const ifaddrs* entry = list; entry != nullptr && !index; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (in->sin_addr.s_addr != wanted.s_addr) continue;
    if (const unsigned found = ::if_nametoindex(entry->ifa_name); found != 0) {
      index = static_cast<int>(found);
    }
  }
  ::freeifaddrs(list);
  return index;
}

// "„name“" as the German log lines quote.
std::string quoted(std::string_view name) { return "„" + std::string(name) + "“"; }

std::string collisionMessage(std::string_view taken, std::string_view alternative) {
  return "DNS-SD: Der Name " + quoted(taken) + " ist im lokalen Netz vergeben; angekündigt wird " +
         quoted(alternative) + ".";
}

}  // namespace

// Owns every Avahi object. Its thread is the only one that creates, changes or frees them,
// always with the threaded poll's lock held; the poll thread's callbacks only queue events.
class AvahiHostDiscoveryPublisher::Worker {
 public:
  Worker(std::string name, std::string address, std::uint16_t port, std::vector<std::uint8_t> txt,
         std::shared_ptr<tw::host::HostLogging> logger, AvahiPublisherOptions options)
      : name_(std::move(name)),
        address_(std::move(address)),
        port_(port),
        txt_(std::move(txt)),
        logger_(std::move(logger)),
        options_(options),
        type_(withoutTrailingDot(tw::host::BonjourHostDiscoveryContract::serviceType)),
        domain_(withoutTrailingDot(tw::host::BonjourHostDiscoveryContract::domain)) {
    poll_ = avahi_threaded_poll_new();
    if (poll_ != nullptr && avahi_threaded_poll_start(poll_) < 0) {
      avahi_threaded_poll_free(poll_);
      poll_ = nullptr;
    }
    if (poll_ == nullptr) {
      logger_->error("DNS-SD: Avahi-Ereignisschleife konnte nicht starten; keine Ankündigung.");
    }
    thread_ = std::thread([this] { run(); });
  }

  ~Worker() {
    command(Kind::shutdown);
    thread_.join();
    if (poll_ != nullptr) {
      avahi_threaded_poll_stop(poll_);
      avahi_threaded_poll_free(poll_);
    }
  }

  void start() { command(Kind::start); }
  void stop() { command(Kind::stop); }

  std::string currentName() const {
    std::lock_guard guard(nameLock_);
    return name_;
  }

 private:
  enum class Kind { start, stop, shutdown, clientState, groupState };
  struct Event {
    Kind kind = Kind::start;
    std::uint64_t epoch = 0;
    int state = 0;
    int error = 0;
    std::uint64_t ticket = 0;
  };

  // Queues a command and waits until the worker has handled it.
  void command(Kind kind) {
    std::unique_lock guard(queueLock_);
    const std::uint64_t ticket = ++issued_;
    queue_.push_back(Event{.kind = kind, .ticket = ticket});
    wake_.notify_all();
    done_.wait(guard, [&] { return handled_ >= ticket; });
  }

  void post(Event event) {
    std::lock_guard guard(queueLock_);
    queue_.push_back(event);
    wake_.notify_all();
  }

  // Runs on the poll thread (or inside avahi_client_new on the worker) with the poll lock
  // held: nothing but queueing.
  static void onClient(AvahiClient* client, AvahiClientState state, void* context) {
    auto* self = static_cast<Worker*>(context);
    const int error = state == AVAHI_CLIENT_FAILURE ? avahi_client_errno(client) : 0;
    self->post(Event{.kind = Kind::clientState,
                     .epoch = self->clientEpoch_.load(),
                     .state = static_cast<int>(state),
                     .error = error});
  }

  static void onGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context) {
    auto* self = static_cast<Worker*>(context);
    const int error = state == AVAHI_ENTRY_GROUP_FAILURE
                          ? avahi_client_errno(avahi_entry_group_get_client(group))
                          : 0;
    self->post(Event{.kind = Kind::groupState,
                     .epoch = self->groupEpoch_.load(),
                     .state = static_cast<int>(state),
                     .error = error});
  }

  void run() {
    std::unique_lock guard(queueLock_);
    for (;;) {
      if (queue_.empty()) {
        if (retryAt_) {
          wake_.wait_until(guard, *retryAt_, [&] { return !queue_.empty(); });
        } else {
          wake_.wait(guard, [&] { return !queue_.empty(); });
        }
      }
      if (queue_.empty()) {
        retryAt_.reset();
        guard.unlock();
        retry();
        guard.lock();
        continue;
      }
      const Event event = queue_.front();
      queue_.pop_front();
      guard.unlock();
      handle(event);
      guard.lock();
      if (event.ticket != 0) {
        handled_ = event.ticket;
        done_.notify_all();
      }
      if (event.kind == Kind::shutdown) return;
    }
  }

  void handle(const Event& event) {
    switch (event.kind) {
      case Kind::start:
        wanted_ = true;
        if (client_ == nullptr) {
          createClient();
        } else if (clientRunning_ && group_ == nullptr) {
          publish();
        }
        return;
      case Kind::stop:
        wanted_ = false;
        withLock([&] { withdraw(); });
        return;
      case Kind::shutdown:
        wanted_ = false;
        withLock([&] {
          withdraw();
          freeClient();
        });
        return;
      case Kind::clientState:
        if (event.epoch == clientEpoch_.load() && client_ != nullptr) clientChanged(event);
        return;
      case Kind::groupState:
        if (event.epoch == groupEpoch_.load() && group_ != nullptr) groupChanged(event);
        return;
    }
  }

  template <class F>
  void withLock(F&& work) {
    if (poll_ == nullptr) return;
    avahi_threaded_poll_lock(poll_);
    work();
    avahi_threaded_poll_unlock(poll_);
  }

  void createClient() {
    if (poll_ == nullptr) return;
    int error = 0;
    withLock([&] {
      ++clientEpoch_;
      clientRunning_ = false;
      // NO_FAIL: without a daemon the client waits for it instead of failing, and reports
      // RUNNING once it appears.
      client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, onClient,
                                 this, &error);
    });
    if (client_ == nullptr) {
      reportAbsent(std::string("DNS-SD: Avahi ist nicht erreichbar (") + avahi_strerror(error) +
                   "); neuer Versuch im Hintergrund.");
      retryAt_ = Clock::now() + options_.retryInterval;
    }
  }

  void retry() {
    if (wanted_ && client_ == nullptr) createClient();
    if (wanted_ && clientRunning_ && group_ == nullptr) publish();
  }

  void clientChanged(const Event& event) {
    switch (event.state) {
      case AVAHI_CLIENT_S_RUNNING:
        clientRunning_ = true;
        absentReported_ = false;
        if (wanted_ && group_ == nullptr) publish();
        return;
      case AVAHI_CLIENT_S_REGISTERING:
      case AVAHI_CLIENT_S_COLLISION:
        // The daemon is (re)registering its host name; our records come back on RUNNING.
        clientRunning_ = false;
        withLock([&] { withdraw(); });
        return;
      case AVAHI_CLIENT_CONNECTING:
        clientRunning_ = false;
        withLock([&] { freeGroup(); });
        reportAbsent(
            "DNS-SD: Avahi-Daemon nicht erreichbar; die Ankündigung folgt, sobald er läuft.");
        return;
      case AVAHI_CLIENT_FAILURE:
      default:
        // The daemon or the bus went away (AVAHI_ERR_DISCONNECTED): this client is dead for
        // good, so a fresh one takes over and publishes again once the daemon is back.
        clientRunning_ = false;
        reportAbsent(std::string("DNS-SD: Verbindung zu Avahi verloren (") +
                     avahi_strerror(event.error) +
                     "); die Ankündigung wird erneuert, sobald Avahi wieder läuft.");
        withLock([&] {
          freeGroup();
          freeClient();
        });
        if (wanted_) retryAt_ = Clock::now();
        return;
    }
  }

  void groupChanged(const Event& event) {
    switch (event.state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        logger_->info("DNS-SD: " + quoted(currentName()) + " ist angekündigt (Port " +
                      std::to_string(port_) + ").");
        return;
      case AVAHI_ENTRY_GROUP_COLLISION: {
        const std::string taken = currentName();
        renameAfterCollision();
        logger_->info(collisionMessage(taken, currentName()));
        withLock([&] { freeGroup(); });
        publish();
        return;
      }
      case AVAHI_ENTRY_GROUP_FAILURE:
        logger_->error(std::string("DNS-SD: Ankündigung fehlgeschlagen (") +
                       avahi_strerror(event.error) + "); neuer Versuch im Hintergrund.");
        withLock([&] { freeGroup(); });
        if (wanted_) retryAt_ = Clock::now() + options_.retryInterval;
        return;
      default:
        return;
    }
  }

  void renameAfterCollision() {
    std::lock_guard guard(nameLock_);
    char* alternative = avahi_alternative_service_name(name_.c_str());
    if (alternative != nullptr) {
      name_ = alternative;
      avahi_free(alternative);
    }
  }

  // Adds the service to a fresh entry group and commits it.
  void publish() {
    if (client_ == nullptr || !clientRunning_) return;
    AvahiStringList* parsed = nullptr;
    if (avahi_string_list_parse(txt_.data(), txt_.size(), &parsed) < 0) {
      logger_->error("DNS-SD: TXT-Eintrag ließ sich nicht übernehmen; keine Ankündigung.");
      return;
    }
    const StringList txt(parsed);
    // Announced only where a tablet can reach the host: on the interface of the bound address
    // and with its protocol (IPv4), not on every network the machine is attached to.
    const std::optional<int> interface = interfaceHolding(address_);
    if (!interface) {
      if (!interfaceMissingReported_) {
        logger_->error("DNS-SD: Die Adresse " + address_ +
                       " liegt auf keiner Schnittstelle; neuer Versuch im Hintergrund.");
      }
      interfaceMissingReported_ = true;
      retryAt_ = Clock::now() + options_.retryInterval;
      return;
    }
    interfaceMissingReported_ = false;
    std::string failure;
    std::vector<std::string> renames;
    withLock([&] {
      if (group_ == nullptr) {
        ++groupEpoch_;
        group_ = avahi_entry_group_new(client_, onGroup, this);
        if (group_ == nullptr) {
          failure = avahi_strerror(avahi_client_errno(client_));
          return;
        }
      }
      // A name another service of this daemon already holds fails at once; take the next
      // alternative as a collision on the network would.
      for (int attempt = 0; attempt < 16; ++attempt) {
        const int added = avahi_entry_group_add_service_strlst(
            group_, *interface, AVAHI_PROTO_INET, static_cast<AvahiPublishFlags>(0),
            currentName().c_str(), type_.c_str(), domain_.c_str(), nullptr, port_, txt.get());
        if (added == AVAHI_ERR_COLLISION) {
          const std::string taken = currentName();
          renameAfterCollision();
          renames.push_back(collisionMessage(taken, currentName()));
          continue;
        }
        if (added < 0) {
          failure = avahi_strerror(added);
        } else if (const int committed = avahi_entry_group_commit(group_); committed < 0) {
          failure = avahi_strerror(committed);
        }
        break;
      }
      if (!failure.empty()) freeGroup();
    });
    for (const std::string& line : renames) logger_->info(line);
    if (!failure.empty()) {
      logger_->error("DNS-SD: Ankündigung fehlgeschlagen (" + failure +
                     "); neuer Versuch im Hintergrund.");
      retryAt_ = Clock::now() + options_.retryInterval;
    }
  }

  // Poll lock held. Resetting first sends the goodbye packets before the group goes.
  void withdraw() {
    if (group_ == nullptr) return;
    avahi_entry_group_reset(group_);
    freeGroup();
  }

  void freeGroup() {
    if (group_ == nullptr) return;
    avahi_entry_group_free(group_);
    group_ = nullptr;
    ++groupEpoch_;
  }

  void freeClient() {
    if (client_ == nullptr) return;
    avahi_client_free(client_);  // also frees its entry groups
    client_ = nullptr;
    group_ = nullptr;
    ++clientEpoch_;
    ++groupEpoch_;
  }

  // One line per outage: the retries after it stay quiet until the daemon is back.
  void reportAbsent(const std::string& message) {
    if (absentReported_) return;
    absentReported_ = true;
    logger_->error(message);
  }

  mutable std::mutex nameLock_;
  std::string name_;  // guarded by nameLock_
  const std::string address_;
  const std::uint16_t port_;
  const std::vector<std::uint8_t> txt_;
  const std::shared_ptr<tw::host::HostLogging> logger_;
  const AvahiPublisherOptions options_;
  const std::string type_;
  const std::string domain_;

  AvahiThreadedPoll* poll_ = nullptr;
  std::thread thread_;

  std::mutex queueLock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Event> queue_;                   // guarded by queueLock_
  std::uint64_t issued_ = 0;                  // guarded by queueLock_
  std::uint64_t handled_ = 0;                 // guarded by queueLock_
  std::optional<Clock::time_point> retryAt_;  // worker thread only

  // The rest belongs to the worker thread; the epochs are also read by the callbacks so that
  // events of freed objects are recognised and dropped.
  bool wanted_ = false;
  bool clientRunning_ = false;
  bool absentReported_ = false;
  bool interfaceMissingReported_ = false;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
  std::atomic<std::uint64_t> clientEpoch_{0};
  std::atomic<std::uint64_t> groupEpoch_{0};
};

std::expected<std::unique_ptr<AvahiHostDiscoveryPublisher>, tw::host::HostPairingCoreError>
AvahiHostDiscoveryPublisher::create(std::string_view hostID, std::string_view address,
                                    std::uint16_t port,
                                    std::shared_ptr<tw::host::HostLogging> logger,
                                    AvahiPublisherOptions options) {
  auto txt = tw::host::BonjourHostDiscoveryContract::txtRecord(hostID, address);
  if (!txt) return std::unexpected(txt.error());
  auto worker = std::make_unique<Worker>(
      tw::host::BonjourHostDiscoveryContract::instanceName(hostID), std::string(address), port,
      std::move(*txt), std::move(logger), options);
  return std::unique_ptr<AvahiHostDiscoveryPublisher>(
      new AvahiHostDiscoveryPublisher(std::move(worker)));
}

AvahiHostDiscoveryPublisher::AvahiHostDiscoveryPublisher(std::unique_ptr<Worker> worker)
    : worker_(std::move(worker)) {}

AvahiHostDiscoveryPublisher::~AvahiHostDiscoveryPublisher() = default;

void AvahiHostDiscoveryPublisher::start() { worker_->start(); }
void AvahiHostDiscoveryPublisher::stop() { worker_->stop(); }
std::string AvahiHostDiscoveryPublisher::currentInstanceName() const {
  return worker_->currentName();
}

}  // namespace tw::platform::avahi
