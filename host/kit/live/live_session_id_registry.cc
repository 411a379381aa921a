/*
 * Records claimed session ids in a locked set; a repeated claim returns false.
 */
#include "host/kit/live/live_session_id_registry.h"

namespace tw::host {

bool LiveSessionIDRegistry::claim(const std::string& sessionID) {
  std::lock_guard guard(lock_);
  return claimed_.insert(sessionID).second;
}

}  // namespace tw::host
