/*
 * Scripted pairing exports for the adapter's tests. exports() builds a table of callbacks that
 * record every call, keep fake sessions keyed by handle, and block accept until a test supplies a
 * result or the session is destroyed. One mutex guards the sessions and the call logs. One
 * condition variable wakes both blocked accepts and the test's waits, which give up after ten
 * seconds. Tests set fields such as statuses, handles and QR text before a call to script its
 * answer, then read back copies of what was created, destroyed, live or called.
 */
#include "tests/host/pairing/fake_pairing_exports.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tw::host::test {

PairingExports FakePairingExports::exports() {
  PairingExports result;
  const std::shared_ptr<FakePairingExports> self = shared_from_this();
  // Each callback captures self, so the fake outlives any copy of the table the adapter still
  // holds.
  result.abiVersion = [self] { return self->abiVersion; };
  // The real rule: SHA-256 is not needed to tell devices apart here, so a fake "digest"
  // that depends on every input byte will do for the adapter's tests.
  result.deviceIDFromSPKI = [](const std::uint8_t* spki, std::size_t length, std::uint8_t* out,
                               std::size_t capacity) -> std::uint32_t {
    if (spki == nullptr || length == 0) return 1;
    if (capacity < 32) return 3;
    // Each output byte is an input byte plus its position, cycling over short inputs; a 2-byte
    // input {5, 9} gives 5, 10, 7, 12 and so on.
    for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(spki[i % length] + i);
    return 0;
  };
  result.create = [this, self](const std::uint8_t* address, std::size_t addressLength,
                               std::uint32_t ttl, const std::uint8_t* deviceID,
                               const std::uint8_t* certificate, std::size_t certificateLength,
                               const std::uint8_t* key, std::size_t keyLength,
                               std::uint64_t* handle) -> std::uint32_t {
    std::lock_guard guard(lock_);
    calls_.push_back("create");
    // Every create is recorded, failing ones included, with 32 bytes of device id copied.
    created_.push_back(
        Created{std::string(reinterpret_cast<const char*>(address), addressLength), ttl,
                std::vector<std::uint8_t>(deviceID, deviceID + 32),
                std::vector<std::uint8_t>(certificate, certificate + certificateLength),
                std::vector<std::uint8_t>(key, key + keyLength)});
    if (createStatus != 0) return createStatus;
    *handle = nextHandle;
    if (nextHandle != 0) sessions_[nextHandle] = Session{};
    if (nextHandle != 0) ++nextHandle;
    return 0;
  };
  result.copyQR = [this, self](std::uint64_t handle, std::uint8_t* buffer, std::size_t capacity,
                               std::uint64_t* length) -> std::uint32_t {
    std::lock_guard guard(lock_);
    calls_.push_back("copy_qr");
    if (!sessions_.contains(handle)) return 1;
    // A null buffer with zero capacity is a size query. By default it reports the length with
    // status 3, the same status a too-short buffer gets below, and tests override the length or
    // status to break that.
    if (buffer == nullptr && capacity == 0) {
      *length = qrSizeLength.value_or(qrText.size());
      return qrSizeStatus.value_or(3);
    }
    *length = qrText.size();
    if (capacity < qrText.size()) return 3;
    std::memcpy(buffer, qrText.data(), qrText.size());
    // The text is copied even when a scripted copy status reports failure.
    return qrCopyStatus.value_or(0);
  };
  result.accept = [this, self](std::uint64_t handle, std::uint8_t* buffer, std::size_t capacity,
                               std::uint64_t* length) -> std::uint32_t {
    std::unique_lock guard(lock_);
    calls_.push_back("accept");
    auto session = sessions_.find(handle);
    if (session == sessions_.end()) return 1;
    ++acceptsRunning_;
    // Leave's destructor runs before guard's on every return, so the running count drops and
    // waiters wake while the lock is still held; endAll relies on that count.
    struct Leave {
      FakePairingExports* fake;
      ~Leave() {
        --fake->acceptsRunning_;
        fake->changed_.notify_all();
      }
    } leave{this};
    session->second.waiting = true;
    changed_.notify_all();
    // Destroy removes the session: the real accept then returns 2.
    changed_.wait(guard, [&] {
      const auto current = sessions_.find(handle);
      return current == sessions_.end() || current->second.result.has_value();
    });
    const auto current = sessions_.find(handle);
    if (current == sessions_.end()) {
      // While holdDestroyedAccepts is in force, an accept whose session was destroyed stays here
      // until it is released.
      changed_.wait(guard, [&] { return !holdDestroyed_; });
      return 2;
    }
    const AcceptResult outcome = *current->second.result;
    // The result is consumed, so another accept on the handle waits for a new one.
    current->second.result.reset();
    current->second.waiting = false;
    if (outcome.status != 0) return outcome.status;
    *length = outcome.length != 0 ? outcome.length : outcome.record.size();
    if (capacity < outcome.record.size()) return 3;
    std::memcpy(buffer, outcome.record.data(), outcome.record.size());
    return 0;
  };
  result.destroy = [this, self](std::uint64_t handle) -> std::uint32_t {
    std::lock_guard guard(lock_);
    calls_.push_back("destroy");
    destroyed_.push_back(handle);
    // Destroy is recorded even for unknown or repeated handles, which answer 1.
    const bool known = sessions_.erase(handle) == 1;
    changed_.notify_all();
    return known ? 0 : 1;
  };
  return result;
}

void FakePairingExports::holdDestroyedAccepts() {
  std::lock_guard guard(lock_);
  holdDestroyed_ = true;
}

void FakePairingExports::releaseDestroyedAccepts() {
  std::lock_guard guard(lock_);
  holdDestroyed_ = false;
  changed_.notify_all();
}

bool FakePairingExports::endAll() {
  std::unique_lock guard(lock_);
  // Clearing every session and lifting the hold wakes all blocked accepts with status 2; false
  // means one was still running after ten seconds.
  sessions_.clear();
  holdDestroyed_ = false;
  changed_.notify_all();
  return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return acceptsRunning_ == 0; });
}

void FakePairingExports::finishAccept(std::uint64_t handle, AcceptResult result) {
  std::lock_guard guard(lock_);
  auto session = sessions_.find(handle);
  // A result for a handle with no session is dropped.
  if (session != sessions_.end()) session->second.result = std::move(result);
  changed_.notify_all();
}

bool FakePairingExports::waitForDestroyed(std::uint64_t handle, std::size_t times) {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, std::chrono::seconds(10), [&] {
    // True once the handle appears in the destroy log at least as often as asked.
    return static_cast<std::size_t>(std::count(destroyed_.begin(), destroyed_.end(), handle)) >=
           times;
  });
}

bool FakePairingExports::waitForAccept(std::uint64_t handle) {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, std::chrono::seconds(10), [&] {
    const auto session = sessions_.find(handle);
    return session != sessions_.end() && session->second.waiting;
  });
}

std::vector<FakePairingExports::Created> FakePairingExports::created() const {
  std::lock_guard guard(lock_);
  return created_;
}

std::vector<std::uint64_t> FakePairingExports::destroyed() const {
  std::lock_guard guard(lock_);
  return destroyed_;
}

std::vector<std::uint64_t> FakePairingExports::live() const {
  std::lock_guard guard(lock_);
  std::vector<std::uint64_t> handles;
  for (const auto& [handle, session] : sessions_) handles.push_back(handle);
  return handles;
}

std::vector<std::string> FakePairingExports::calls() const {
  std::lock_guard guard(lock_);
  return calls_;
}

}  // namespace tw::host::test
