/*
 * Finds hosts: a threaded poll drives one Avahi client, one service browser over IPv4 on every
 * interface, and one resolver per browse result, and resolved records reach the caller through
 * HostBrowserCallbacks as keyed results or removals. When the client or browser fails, every
 * result is forgotten, onUnavailable is called, and a timer tears everything down and makes a new
 * client, which browses again once it runs. start makes the first client before the poll thread
 * runs; the destructor sets stopping under the poll lock, stops the thread, then frees resolvers,
 * browser, client, timer and poll in that order.
 */
#include "client/discovery/avahi_host_browser.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <map>
#include <vector>

namespace tw::client {

namespace {

constexpr char kServiceType[] = "_tellwind._udp";
constexpr char kDomain[] = "local";

// Lets unique_ptr free each Avahi handle through the matching free function given as a template
// argument.
template <auto Free>
struct AvahiDeleter {
  template <class T>
  void operator()(T* handle) const {
    Free(handle);
  }
};
using PollHandle = std::unique_ptr<AvahiThreadedPoll, AvahiDeleter<avahi_threaded_poll_free>>;
using ClientHandle = std::unique_ptr<AvahiClient, AvahiDeleter<avahi_client_free>>;
using BrowserHandle =
    std::unique_ptr<AvahiServiceBrowser, AvahiDeleter<avahi_service_browser_free>>;
using ResolverHandle =
    std::unique_ptr<AvahiServiceResolver, AvahiDeleter<avahi_service_resolver_free>>;

// Interface 3, protocol 0 and name "host-a" give "3/0/host-a"; browse, resolve and remove events
// for one service build the same key.
std::string keyOf(AvahiIfIndex interface, AvahiProtocol protocol, const char* name) {
  return std::to_string(interface) + "/" + std::to_string(protocol) + "/" + name;
}

// Avahi's own text for an error, except the one a user meets most, a daemon that does not run,
// which the viewer says in its own language.
std::string problemText(int error) {
  if (error == AVAHI_ERR_NO_DAEMON) return "Avahi-Dienst läuft nicht";
  return avahi_strerror(error);
}

// Copies each item by its stored size rather than as a C string, so entries need no terminator; an
// empty list gives an empty vector.
std::vector<std::string> txtEntries(AvahiStringList* txt) {
  std::vector<std::string> entries;
  for (AvahiStringList* item = txt; item != nullptr; item = avahi_string_list_get_next(item)) {
    entries.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(item)),
                         avahi_string_list_get_size(item));
  }
  return entries;
}

}  // namespace

// Everything below is touched only on the poll's thread, or with the poll stopped.
struct AvahiHostBrowser::State {
  HostBrowserCallbacks callbacks;
  Options options;
  PollHandle poll;
  ClientHandle client;
  BrowserHandle browser;
  // Keyed by browse key; a new resolver under the same key replaces and frees the old one.
  std::map<std::string, ResolverHandle> resolvers;
  // Made on first need, re-armed afterwards, freed only by the destructor.
  AvahiTimeout* retry = nullptr;
  bool stopping = false;

  // Resolvers go before the browser they came from; onUnavailable is skipped once stopping is set.
  void forgetResults(const std::string& detail) {
    resolvers.clear();
    browser.reset();
    if (!stopping && callbacks.onUnavailable) callbacks.onUnavailable(detail);
  }

  void connect() {
    int error = 0;
    // NO_FAIL: a client without a daemon waits in the connecting state until one appears.
    AvahiClient* created = avahi_client_new(avahi_threaded_poll_get(poll.get()),
                                            AVAHI_CLIENT_NO_FAIL, &State::onClient, this, &error);
    if (created == nullptr) {
      forgetResults(problemText(error));
      scheduleRetry();
      return;
    }
    client.reset(created);
  }

  void scheduleRetry() {
    const AvahiPoll* api = avahi_threaded_poll_get(poll.get());
    timeval when{};
    // avahi_elapse_time sets when to now plus the interval in milliseconds with no jitter; the
    // default 1'000 ms retries one second later.
    avahi_elapse_time(&when, static_cast<unsigned>(options.retryInterval.count()), 0);
    if (retry == nullptr) {
      retry = api->timeout_new(api, &when, &State::onRetry, this);
    } else {
      api->timeout_update(retry, &when);
    }
  }

  // Frees resolvers and browser before the client that owns them, then makes a new client; nothing
  // re-arms the timeout here, so another retry only follows a new failure.
  static void onRetry(AvahiTimeout*, void* userdata) {
    auto* state = static_cast<State*>(userdata);
    state->resolvers.clear();
    state->browser.reset();
    state->client.reset();
    state->connect();
  }

  // Uses its client argument rather than state->client, which connect sets only after
  // avahi_client_new returns.
  static void onClient(AvahiClient* client, AvahiClientState clientState, void* userdata) {
    auto* state = static_cast<State*>(userdata);
    switch (clientState) {
      case AVAHI_CLIENT_S_RUNNING:
        // The check stops a repeated running report from opening a second browser.
        if (!state->browser) state->browse(client);
        break;
      case AVAHI_CLIENT_CONNECTING:
        state->forgetResults("waiting for the Avahi daemon");
        break;
      case AVAHI_CLIENT_FAILURE:
        // The client is dead (the daemon went away); a fresh one is made outside its callback.
        state->forgetResults(problemText(avahi_client_errno(client)));
        state->scheduleRetry();
        break;
      default:
        break;
    }
  }

  // AVAHI_IF_UNSPEC covers every interface and AVAHI_PROTO_INET limits browsing to IPv4; a browser
  // that cannot be made is treated like a browser failure.
  void browse(AvahiClient* running) {
    browser.reset(avahi_service_browser_new(running, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                            kServiceType, kDomain, AvahiLookupFlags(0),
                                            &State::onBrowse, this));
    if (!browser) {
      forgetResults(problemText(avahi_client_errno(running)));
      scheduleRetry();
    }
  }

  static void onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                       AvahiBrowserEvent event, const char* name, const char* type,
                       const char* domain, AvahiLookupResultFlags, void* userdata) {
    auto* state = static_cast<State*>(userdata);
    switch (event) {
      case AVAHI_BROWSER_NEW: {
        const std::string key = keyOf(interface, protocol, name);
        // Kept open, so a changed TXT record or port arrives as a new result.
        AvahiServiceResolver* resolver = avahi_service_resolver_new(
            avahi_service_browser_get_client(browser), interface, protocol, name, type, domain,
            AVAHI_PROTO_INET, AvahiLookupFlags(0), &State::onResolve, state);
        // A resolver that cannot be made is dropped, so that service stays unlisted until a later
        // NEW event for it.
        if (resolver != nullptr) state->resolvers[key].reset(resolver);
        break;
      }
      case AVAHI_BROWSER_REMOVE: {
        const std::string key = keyOf(interface, protocol, name);
        // onRemoved is sent even when no resolver was kept or nothing resolved under this key.
        state->resolvers.erase(key);
        if (!state->stopping && state->callbacks.onRemoved) state->callbacks.onRemoved(key);
        break;
      }
      case AVAHI_BROWSER_FAILURE:
        state->forgetResults(
            problemText(avahi_client_errno(avahi_service_browser_get_client(browser))));
        state->scheduleRetry();
        break;
      default:
        break;
    }
  }

  static void onResolve(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiResolverEvent event, const char* name, const char*, const char*,
                        const char*, const AvahiAddress*, uint16_t port, AvahiStringList* txt,
                        AvahiLookupResultFlags, void* userdata) {
    auto* state = static_cast<State*>(userdata);
    if (state->stopping) return;
    const std::string key = keyOf(interface, protocol, name);
    const auto announcement = event == AVAHI_RESOLVER_FOUND
                                  ? announcementFromTxt(name, txtEntries(txt), port)
                                  : std::nullopt;
    // A record that is not a host's announcement, or no longer resolves, lists nothing.
    if (announcement) {
      if (state->callbacks.onResolved) state->callbacks.onResolved(key, *announcement);
    } else if (state->callbacks.onRemoved) {
      state->callbacks.onRemoved(key);
    }
  }
};

// When the poll cannot start, returning nullptr destroys the state, whose handles free the client
// made by connect and the poll.
std::unique_ptr<AvahiHostBrowser> AvahiHostBrowser::start(HostBrowserCallbacks callbacks,
                                                          Options options) {
  auto state = std::make_unique<State>();
  state->callbacks = std::move(callbacks);
  state->options = options;
  state->poll.reset(avahi_threaded_poll_new());
  if (!state->poll) return nullptr;
  // The first client is made before the thread runs, so nothing races with it.
  state->connect();
  if (avahi_threaded_poll_start(state->poll.get()) < 0) return nullptr;
  return std::unique_ptr<AvahiHostBrowser>(new AvahiHostBrowser(std::move(state)));
}

AvahiHostBrowser::AvahiHostBrowser(std::unique_ptr<State> state) : state_(std::move(state)) {}

// stopping is set under the lock so a callback on the poll thread sees it; the lock is released
// before avahi_threaded_poll_stop, which waits for the thread to end, and only then are handles
// freed, the timeout before the poll that made it.
AvahiHostBrowser::~AvahiHostBrowser() {
  avahi_threaded_poll_lock(state_->poll.get());
  state_->stopping = true;
  avahi_threaded_poll_unlock(state_->poll.get());
  avahi_threaded_poll_stop(state_->poll.get());
  state_->resolvers.clear();
  state_->browser.reset();
  state_->client.reset();
  if (state_->retry != nullptr) {
    const AvahiPoll* api = avahi_threaded_poll_get(state_->poll.get());
    api->timeout_free(state_->retry);
  }
  state_->poll.reset();
}

}  // namespace tw::client
