// A scripted stand-in for the pairing exports: records every call, hands out handles, and
// holds accept until the test finishes the attempt or the session is destroyed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/kit/pairing/pairing_exports.h"

namespace tw::host::test {

class FakePairingExports : public std::enable_shared_from_this<FakePairingExports> {
 public:
  struct Created {
    std::string address;
    std::uint32_t ttlSeconds = 0;
    std::vector<std::uint8_t> hostDeviceID;
    std::vector<std::uint8_t> certificate;
    std::vector<std::uint8_t> privateKey;
  };
  struct AcceptResult {
    std::uint32_t status = 0;
    std::string record;        // copied into the buffer when it fits
    std::uint64_t length = 0;  // reported length; record.size() when 0 and status is 0
  };

  // What the next calls answer; the test changes these before it acts.
  std::uint32_t abiVersion = 4;
  std::uint32_t createStatus = 0;
  std::uint64_t nextHandle = 1;  // 0 makes create report a zero handle
  std::string qrText = "tellwind://pair/AAAA";
  std::optional<std::uint32_t> qrSizeStatus;  // replaces the 3 of the size query
  std::optional<std::uint64_t> qrSizeLength;  // replaces the text's length in the size query
  std::optional<std::uint32_t> qrCopyStatus;  // replaces the 0 of the copy

  // The functions hold the fake by shared pointer, so a background accept may outlive the
  // test's own reference.
  PairingExports exports();

  // While set, an accept whose session was destroyed returns only after
  // releaseDestroyedAccepts, so a test can act before the background attempt resumes.
  void holdDestroyedAccepts();
  void releaseDestroyedAccepts();
  // Destroys every live session and waits until no accept runs; false after 10 s.
  bool endAll();

  // Ends the oldest accept waiting on handle with this result.
  void finishAccept(std::uint64_t handle, AcceptResult result);
  // Waits until destroy was called times times with the handle; false after 10 s.
  bool waitForDestroyed(std::uint64_t handle, std::size_t times);
  // Waits until an accept is blocked on the handle; false after 10 s.
  bool waitForAccept(std::uint64_t handle);

  std::vector<Created> created() const;
  std::vector<std::uint64_t> destroyed() const;
  // Handles that exist now (created and not yet destroyed).
  std::vector<std::uint64_t> live() const;
  // Every call in order: "create", "copy_qr", "accept", "destroy".
  std::vector<std::string> calls() const;

 private:
  struct Session {
    bool waiting = false;
    std::optional<AcceptResult> result;
  };

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::uint64_t, Session> sessions_;
  std::vector<Created> created_;
  std::vector<std::uint64_t> destroyed_;
  std::vector<std::string> calls_;
  int acceptsRunning_ = 0;
  bool holdDestroyed_ = false;
};

}  // namespace tw::host::test
