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

constexpr char kSecretServiceName[] = "org.freedesktop.secrets";

template <class T>
struct ObjectUnref {
  void operator()(T* object) const { g_object_unref(object); }
};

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

// What a call under the watchdog learns from libsecret while it runs: when the keyring
// shows a prompt (an unlock, a new keyring's password) for the person at the screen.
struct CallState {
  std::mutex lock;
  std::condition_variable changed;
  std::optional<std::chrono::steady_clock::time_point> promptShownAt;
};

// The call running on this thread, for the prompt hooks below; libsecret's synchronous
// calls run their whole exchange, prompts included, on the calling thread.
thread_local CallState* currentCall = nullptr;

SecretServiceClass* parentServiceClass = nullptr;

void notePrompt() {
  CallState* call = currentCall;
  if (call == nullptr) return;
  std::lock_guard guard(call->lock);
  if (!call->promptShownAt) call->promptShownAt = std::chrono::steady_clock::now();
  call->changed.notify_all();
}

GVariant* promptSync(SecretService* self, SecretPrompt* prompt, GCancellable* cancellable,
                     const GVariantType* returnType, GError** error) {
  notePrompt();
  return parentServiceClass->prompt_sync(self, prompt, cancellable, returnType, error);
}

void promptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType* returnType,
                 GCancellable* cancellable, GAsyncReadyCallback callback, gpointer userData) {
  notePrompt();
  parentServiceClass->prompt_async(self, prompt, returnType, cancellable, callback, userData);
}

void serviceClassInit(gpointer klass, gpointer /*data*/) {
  parentServiceClass = SECRET_SERVICE_CLASS(g_type_class_peek_parent(klass));
  auto* serviceClass = SECRET_SERVICE_CLASS(klass);
  serviceClass->prompt_sync = promptSync;
  serviceClass->prompt_async = promptAsync;
}

// libsecret's service with hooks that tell the watchdog when a prompt is shown.
GType watchedServiceType() {
  static const GType type = g_type_register_static_simple(
      SECRET_TYPE_SERVICE, "TellwindWatchedSecretService", sizeof(SecretServiceClass),
      serviceClassInit, sizeof(SecretService), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

struct ServiceUnref {
  void operator()(SecretService* service) const { g_object_unref(service); }
};
using ServicePtr = std::unique_ptr<SecretService, ServiceUnref>;

// Runs one libsecret call on a thread of its own and waits for it: `limits.answer` for a
// daemon that does not answer, or, once the keyring shows a prompt, `limits.prompt` from
// then on for the person answering it. Then it cancels the call and, should the cancelled
// call not return either (libsecret dismisses a pending prompt and waits for the daemon's
// answer, which a hung daemon never gives), abandons it with timedOut. An abandoned call
// keeps `keepAlive` (the create-once lock) until it really returns, so that nobody else
// writes the item meanwhile.
template <class Result>
Result callWithin(SecretServiceLimits limits, std::function<Result(GCancellable*)> call,
                  std::shared_ptr<void> keepAlive = {}) {
  struct Shared {
    CallState state;
    std::optional<Result> result;
    std::unique_ptr<GCancellable, CancellableUnref> cancellable{g_cancellable_new()};
  };
  auto shared = std::make_shared<Shared>();
  std::thread worker([shared, keepAlive = std::move(keepAlive), call = std::move(call)] {
    currentCall = &shared->state;
    Result result = call(shared->cancellable.get());
    currentCall = nullptr;
    std::lock_guard guard(shared->state.lock);
    shared->result.emplace(std::move(result));
    shared->state.changed.notify_all();
  });
  std::unique_lock guard(shared->state.lock);
  const auto finished = [&] { return shared->result.has_value(); };
  const auto start = std::chrono::steady_clock::now();
  const auto limitNow = [&] {
    const auto prompt = shared->state.promptShownAt;
    return prompt ? std::max(start + limits.answer, *prompt + limits.prompt)
                  : start + limits.answer;
  };
  while (!finished()) {
    const auto until = limitNow();
    if (std::chrono::steady_clock::now() >= until) break;
    shared->state.changed.wait_until(guard, until);
  }
  if (!finished()) {
    g_cancellable_cancel(shared->cancellable.get());
    if (!shared->state.changed.wait_for(guard, kCancelGrace, finished)) {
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

ServicePtr openService(GCancellable* cancellable, GError** error) {
  return ServicePtr(secret_service_open_sync(watchedServiceType(), nullptr, SECRET_SERVICE_NONE,
                                             cancellable, error));
}

// A search that unlocks what it finds: an item in a locked keyring is never taken for a
// missing one (which would let the identity be created anew over it); unlocking may prompt
// the user, within the watchdog's limit.
Lookup lookupNow(const std::string& service, const std::string& account,
                 GCancellable* cancellable) {
  const std::unique_ptr<GHashTable, HashTableUnref> attributes(secret_attributes_build(
      searchSchema(), "service", service.c_str(), "account", account.c_str(), nullptr));
  GError* rawError = nullptr;
  const ServicePtr secrets = openService(cancellable, &rawError);
  if (!secrets) {
    const ErrorPtr error(rawError);
    return std::unexpected(error ? status(error.get()) : KeychainStatus::unavailable);
  }
  const ItemList items(secret_service_search_sync(
      secrets.get(), searchSchema(), attributes.get(),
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
  const ServicePtr secrets = openService(cancellable, &rawError);
  if (!secrets) {
    const ErrorPtr error(rawError);
    return std::unexpected(error ? status(error.get()) : KeychainStatus::unavailable);
  }
  const std::unique_ptr<GHashTable, HashTableUnref> attributes(secret_attributes_build(
      tellwindSchema(), "service", service.c_str(), "account", account.c_str(), nullptr));
  const std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(text.c_str(), static_cast<gssize>(text.size()), "text/plain"));
  // The same attributes replace an existing item rather than add a second one. Storing into
  // a keyring that is locked, or into a default keyring not made yet, prompts the person.
  const gboolean stored = secret_service_store_sync(
      secrets.get(), tellwindSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
      value.get(), cancellable, &rawError);
  const ErrorPtr error(rawError);
  if (error) return std::unexpected(status(error.get()));
  if (!stored) return std::unexpected(KeychainStatus::ioFailure);
  return {};
}

Lookup lookup(const std::string& service, const std::string& account, SecretServiceLimits limit,
              std::shared_ptr<void> keepAlive = {}) {
  return callWithin<Lookup>(
      limit,
      [service, account](GCancellable* cancellable) {
        return lookupNow(service, account, cancellable);
      },
      std::move(keepAlive));
}

Store store(const std::string& service, const std::string& account,
            std::span<const std::uint8_t> blob, SecretServiceLimits limit,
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
      const std::filesystem::path& directory, const std::string& name, SecretServiceLimits limits) {
    if (!ensurePrivateDirectory(directory)) return std::unexpected(KeychainStatus::unavailable);
    const auto path = directory / (name + ".lock");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(KeychainStatus::ioFailure);
    // Another process holds the lock for one look-up and one store, each bounded by its
    // watchdog, a prompt included (an abandoned call keeps it until the daemon lets go), so
    // waiting longer than two of those means the other side hangs.
    const auto deadline = std::chrono::steady_clock::now() +
                          2 * (std::max(limits.answer, limits.prompt) + kCancelGrace);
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

SecretServiceTrustStoreBackend::SecretServiceTrustStoreBackend(
    std::string service, std::string account, std::filesystem::path lockDirectory,
    std::chrono::milliseconds watchdog, std::chrono::milliseconds promptLimit)
    : service_(std::move(service)),
      account_(std::move(account)),
      lockDirectory_(std::move(lockDirectory)),
      watchdog_{watchdog, promptLimit} {}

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

std::string SecretServiceTrustStoreBackend::describeFailure(KeychainStatus failure) {
  const auto code = " (Status " + std::to_string(host::statusCode(failure)) + ")";
  const std::string item = "den Eintrag " + service_ + " (" + account_ + ")";
  switch (failure) {
    case KeychainStatus::timedOut:
      return "Der Schlüsselbund (Secret Service) hat für " + item +
             " nicht rechtzeitig geantwortet oder ist gesperrt geblieben" + code + ".";
    case KeychainStatus::unavailable:
      return "Auf dem Sitzungsbus ist kein Schlüsselbund (Secret Service) erreichbar" + code + ".";
    case KeychainStatus::malformedItem:
      return "Der Schlüsselbund hält für " + item + " einen beschädigten Wert" + code + ".";
    default:
      return "Der Schlüsselbund (Secret Service) meldet für " + item + ": " +
             host::describeKeychainStatus(failure);
  }
}

Store SecretServiceTrustStoreBackend::probe(std::chrono::milliseconds watchdog) {
  // A look-up of an item nobody stores needs no unlocking, so no prompt can stretch it.
  auto answer = lookup("com.morvik.tellwind.probe", "probe", {watchdog, watchdog});
  if (!answer) return std::unexpected(answer.error());
  return {};
}

std::expected<bool, KeychainStatus> SecretServiceTrustStoreBackend::exists(
    std::chrono::milliseconds timeout) {
  GError* rawError = nullptr;
  const std::unique_ptr<GDBusConnection, ObjectUnref<GDBusConnection>> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &rawError));
  if (!bus) {
    g_clear_error(&rawError);
    return false;  // no session bus, so no Secret Service either
  }
  const auto ask = [&](const char* method, GVariant* parameters) -> GVariant* {
    return g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, parameters, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeout.count()),
                                       nullptr, &rawError);
  };
  GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", kSecretServiceName));
  if (owned == nullptr) {
    g_clear_error(&rawError);
    return std::unexpected(KeychainStatus::timedOut);
  }
  gboolean hasOwner = FALSE;
  g_variant_get(owned, "(b)", &hasOwner);
  g_variant_unref(owned);
  if (hasOwner) return true;
  GVariant* activatable = ask("ListActivatableNames", nullptr);
  if (activatable == nullptr) {
    g_clear_error(&rawError);
    return std::unexpected(KeychainStatus::timedOut);
  }
  bool found = false;
  GVariantIter* names = nullptr;
  g_variant_get(activatable, "(as)", &names);
  const gchar* name = nullptr;
  while (g_variant_iter_next(names, "&s", &name)) {
    if (std::string_view(name) == kSecretServiceName) found = true;
  }
  g_variant_iter_free(names);
  g_variant_unref(activatable);
  return found;
}

}  // namespace tw::platform::linux_
