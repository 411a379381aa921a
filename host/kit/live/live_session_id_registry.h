// Every session id a tablet has been given, for the life of one sequential host.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace tw::host {

// Shared by every session one sequential host creates, so a session id is accepted at
// most once. Ids are never removed. Safe to call from any thread.
class LiveSessionIDRegistry {
 public:
  // True when the id was not claimed before.
  [[nodiscard]] bool claim(const std::string& sessionID);

 private:
  std::mutex lock_;
  std::set<std::string, std::less<>> claimed_;
};

}  // namespace tw::host
