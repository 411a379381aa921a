#include "host/platform/linux/secret_service_trust_store_backend.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "host/kit/stores/base64.h"
#include "host/platform/linux/private_files.h"

namespace tw::platform::linux_ {
namespace {

using host::KeychainStatus;
using Lookup = std::expected<std::optional<host::SecretBlob>, KeychainStatus>;
using Store = std::expected<void, KeychainStatus>;

// How long a cancelled call may take to return before it is abandoned.
constexpr std::chrono::milliseconds kCancelGrace{250};

// Items are stored under this schema name, so that they show as ours in keyring tools.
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

// Searches match service and account only: a locked keyring shows its items under a
// generic schema with hashed attributes, and a search that also matched the schema name
// would not see them there, and would take a locked item for a missing one.
const SecretSchema* searchSchema() {
  static const SecretSchema schema = {"com.morvik.tellwind.Secret",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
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

struct CancellableUnref {
  void operator()(GCancellable* object) const { g_object_unref(object); }
};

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

KeychainStatus status(const GError* error) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return KeychainStatus::timedOut;
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return KeychainStatus::timedOut;
  // No bus, nobody owning the Secret Service name, or a bus that refuses the call.
  if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) {
    return KeychainStatus::unavailable;
  }
  return KeychainStatus::ioFailure;
}

// Runs one libsecret call on a thread of its own and waits at most `limit` for it; then it
// cancels the call and, should the cancelled call not return either (libsecret dismisses a
// pending prompt and waits for the daemon's answer, which a hung daemon never gives),
// abandons it with timedOut. An abandoned call keeps `keepAlive` (the create-once lock)
// until it really returns, so that nobody else writes the item meanwhile.
template <class Result>
Result callWithin(std::chrono::milliseconds limit, std::function<Result(GCancellable*)> call,
                  std::shared_ptr<void> keepAlive = {}) {
  struct Shared {
    std::mutex lock;
    std::condition_variable done;
    std::optional<Result> result;
    std::unique_ptr<GCancellable, CancellableUnref> cancellable{g_cancellable_new()};
  };
  auto shared = std::make_shared<Shared>();
  std::thread worker([shared, keepAlive = std::move(keepAlive), call = std::move(call)] {
    Result result = call(shared->cancellable.get());
    std::lock_guard guard(shared->lock);
    shared->result.emplace(std::move(result));
    shared->done.notify_all();
  });
  std::unique_lock guard(shared->lock);
  if (!shared->done.wait_for(guard, limit, [&] { return shared->result.has_value(); })) {
    g_cancellable_cancel(shared->cancellable.get());
    if (!shared->done.wait_for(guard, kCancelGrace, [&] { return shared->result.has_value(); })) {
      guard.unlock();
      worker.detach();
      return std::unexpected(KeychainStatus::timedOut);
    }
  }
  Result result = std::move(*shared->result);
  guard.unlock();
  worker.join();
  return result;
}

// A search that unlocks what it finds: an item in a locked keyring is never taken for a
// missing one (which would let the identity be created anew over it); unlocking may prompt
// the user, within the watchdog's limit.
Lookup lookupNow(const std::string& service, const std::string& account,
                 GCancellable* cancellable) {
  const std::unique_ptr<GHashTable, HashTableUnref> attributes(secret_attributes_build(
      searchSchema(), "service", service.c_str(), "account", account.c_str(), nullptr));
  GError* rawError = nullptr;
  const ItemList items(secret_service_search_sync(
      nullptr, searchSchema(), attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
      cancellable, &rawError));
  const ErrorPtr error(rawError);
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

Store storeNow(const std::string& service, const std::string& account, const std::string& text,
               GCancellable* cancellable) {
  const auto label = "Tellwind " + service + " (" + account + ")";
  GError* rawError = nullptr;
  // The same attributes replace an existing item rather than add a second one.
  const gboolean stored = secret_password_store_sync(
      tellwindSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), cancellable,
      &rawError, "service", service.c_str(), "account", account.c_str(), nullptr);
  const ErrorPtr error(rawError);
  if (error) return std::unexpected(status(error.get()));
  if (!stored) return std::unexpected(KeychainStatus::ioFailure);
  return {};
}

Lookup lookup(const std::string& service, const std::string& account,
              std::chrono::milliseconds limit, std::shared_ptr<void> keepAlive = {}) {
  return callWithin<Lookup>(
      limit,
      [service, account](GCancellable* cancellable) {
        return lookupNow(service, account, cancellable);
      },
      std::move(keepAlive));
}

Store store(const std::string& service, const std::string& account,
            std::span<const std::uint8_t> blob, std::chrono::milliseconds limit,
            std::shared_ptr<void> keepAlive = {}) {
  return callWithin<Store>(
      limit,
      [service, account, text = host::encodeBase64(blob)](GCancellable* cancellable) {
        return storeNow(service, account, text, cancellable);
      },
      std::move(keepAlive));
}

// An advisory lock on "<service>--<account>.lock", held until the last owner lets go.
class ItemLock {
 public:
  static std::expected<std::shared_ptr<ItemLock>, KeychainStatus> acquire(
      const std::filesystem::path& directory, const std::string& name,
      std::chrono::milliseconds limit) {
    if (!ensurePrivateDirectory(directory)) return std::unexpected(KeychainStatus::unavailable);
    const auto path = directory / (name + ".lock");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(KeychainStatus::ioFailure);
    // Another process holds the lock for one look-up and one store, each bounded by its
    // watchdog (an abandoned call keeps it until the daemon lets go), so waiting longer
    // than two of those means the other side hangs.
    const auto deadline = std::chrono::steady_clock::now() + 2 * (limit + kCancelGrace);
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
    return std::shared_ptr<ItemLock>(new ItemLock(fd));
  }
  ItemLock(const ItemLock&) = delete;
  ItemLock& operator=(const ItemLock&) = delete;
  ~ItemLock() { ::close(fd_); }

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

Lookup SecretServiceTrustStoreBackend::read() { return lookup(service_, account_, watchdog_); }

Store SecretServiceTrustStoreBackend::replace(std::span<const std::uint8_t> blob) {
  return store(service_, account_, blob, watchdog_);
}

Store SecretServiceTrustStoreBackend::add(std::span<const std::uint8_t> blob) {
  auto lock = ItemLock::acquire(lockDirectory_, service_ + "--" + account_, watchdog_);
  if (!lock) return std::unexpected(lock.error());
  auto existing = lookup(service_, account_, watchdog_, *lock);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return std::unexpected(KeychainStatus::duplicateItem);
  return store(service_, account_, blob, watchdog_, *lock);
}

Store SecretServiceTrustStoreBackend::probe(std::chrono::milliseconds watchdog) {
  auto answer = lookup("com.morvik.tellwind.probe", "probe", watchdog);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

}  // namespace tw::platform::linux_
