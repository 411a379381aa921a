#include "host/platform/linux/secret_service_trust_store_backend.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "host/kit/stores/base64.h"
#include "host/platform/linux/private_files.h"

namespace tw::platform::linux_ {
namespace {

using host::KeychainStatus;

const SecretSchema* tellwindSchema() {
  static const SecretSchema schema = {"com.morvik.tellwind.Secret",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
  void operator()(GCancellable* object) const { g_object_unref(object); }
};

// Cancels one libsecret call when it outlives its limit. The waiting thread ends as soon
// as the call returns.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds limit)
      : cancellable_(g_cancellable_new()), thread_([this, limit] { watch(limit); }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() {
    {
      std::lock_guard guard(lock_);
      finished_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  [[nodiscard]] GCancellable* cancellable() const { return cancellable_.get(); }

 private:
  void watch(std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    if (!wake_.wait_for(guard, limit, [this] { return finished_; })) {
      g_cancellable_cancel(cancellable_.get());
    }
  }

  std::unique_ptr<GCancellable, ObjectUnref> cancellable_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool finished_ = false;
  std::thread thread_;  // last: starts after the fields it uses
};

KeychainStatus status(const GError* error) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return KeychainStatus::timedOut;
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return KeychainStatus::timedOut;
  // No bus, nobody owning the Secret Service name, or a bus that refuses the call.
  if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) {
    return KeychainStatus::unavailable;
  }
  return KeychainStatus::ioFailure;
}

struct ItemListFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// A search that unlocks what it finds: an item in a locked keyring is never taken for a
// missing one (which would let the identity be created anew over it); unlocking may prompt
// the user, within the watchdog's limit.
std::expected<std::optional<host::SecretBlob>, KeychainStatus> lookup(
    const std::string& service, const std::string& account, std::chrono::milliseconds limit) {
  const std::unique_ptr<GHashTable, HashTableUnref> attributes(secret_attributes_build(
      tellwindSchema(), "service", service.c_str(), "account", account.c_str(), nullptr));
  GError* rawError = nullptr;
  ItemList items;
  {
    Watchdog watchdog(limit);
    items.reset(secret_service_search_sync(
        nullptr, tellwindSchema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        watchdog.cancellable(), &rawError));
  }
  ErrorPtr error(rawError);
  if (error) return std::unexpected(status(error.get()));
  if (!items) return std::nullopt;
  auto* item = static_cast<SecretItem*>(items->data);
  if (secret_item_get_locked(item)) return std::unexpected(KeychainStatus::timedOut);
  const std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
  if (!value) return std::unexpected(KeychainStatus::timedOut);
  gsize length = 0;
  const gchar* text = secret_value_get(value.get(), &length);
  if (text == nullptr) return std::unexpected(KeychainStatus::malformedItem);
  auto blob = host::decodeBase64(std::string_view(text, length));
  if (!blob) return std::unexpected(KeychainStatus::malformedItem);
  return std::move(*blob);
}

std::expected<void, KeychainStatus> store(const std::string& service, const std::string& account,
                                          std::span<const std::uint8_t> blob,
                                          std::chrono::milliseconds limit) {
  const auto text = host::encodeBase64(blob);
  const auto label = "Tellwind " + service + " (" + account + ")";
  GError* rawError = nullptr;
  gboolean stored = FALSE;
  {
    Watchdog watchdog(limit);
    // The same attributes replace an existing item rather than add a second one.
    stored = secret_password_store_sync(tellwindSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                        text.c_str(), watchdog.cancellable(), &rawError, "service",
                                        service.c_str(), "account", account.c_str(), nullptr);
  }
  ErrorPtr error(rawError);
  if (error) return std::unexpected(status(error.get()));
  if (!stored) return std::unexpected(KeychainStatus::ioFailure);
  return {};
}

// An advisory lock on "<service>--<account>.lock", taken within `limit`.
class ItemLock {
 public:
  static std::expected<ItemLock, KeychainStatus> acquire(const std::filesystem::path& directory,
                                                         const std::string& name,
                                                         std::chrono::milliseconds limit) {
    if (!ensurePrivateDirectory(directory)) return std::unexpected(KeychainStatus::unavailable);
    const auto path = directory / (name + ".lock");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(KeychainStatus::ioFailure);
    // Another process holds the lock only for one look-up and one store, each under its
    // own watchdog, so waiting longer than two of those means it hangs.
    const auto deadline = std::chrono::steady_clock::now() + 2 * limit;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        ::close(fd);
        return std::unexpected(KeychainStatus::ioFailure);
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        ::close(fd);
        return std::unexpected(KeychainStatus::timedOut);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ItemLock(fd);
  }
  ItemLock(ItemLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ItemLock& operator=(ItemLock&&) = delete;
  ~ItemLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit ItemLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace

SecretServiceTrustStoreBackend::SecretServiceTrustStoreBackend(std::string service,
                                                               std::string account,
                                                               std::filesystem::path lockDirectory,
                                                               std::chrono::milliseconds watchdog)
    : service_(std::move(service)),
      account_(std::move(account)),
      lockDirectory_(std::move(lockDirectory)),
      watchdog_(watchdog) {}

std::expected<std::optional<host::SecretBlob>, KeychainStatus>
SecretServiceTrustStoreBackend::read() {
  return lookup(service_, account_, watchdog_);
}

std::expected<void, KeychainStatus> SecretServiceTrustStoreBackend::replace(
    std::span<const std::uint8_t> blob) {
  return store(service_, account_, blob, watchdog_);
}

std::expected<void, KeychainStatus> SecretServiceTrustStoreBackend::add(
    std::span<const std::uint8_t> blob) {
  auto lock = ItemLock::acquire(lockDirectory_, service_ + "--" + account_, watchdog_);
  if (!lock) return std::unexpected(lock.error());
  auto existing = lookup(service_, account_, watchdog_);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return std::unexpected(KeychainStatus::duplicateItem);
  return store(service_, account_, blob, watchdog_);
}

std::expected<void, KeychainStatus> SecretServiceTrustStoreBackend::probe(
    std::chrono::milliseconds watchdog) {
  auto answer = lookup("com.morvik.tellwind.probe", "probe", watchdog);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

}  // namespace tw::platform::linux_
