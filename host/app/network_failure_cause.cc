/*
 * Maps a configuration failure to the tray's text. Only a store error of kind noPrivateAddress
 * gets its own message; every other failure, including non-store alternatives of the variant,
 * returns `otherwise`.
 */
#include "host/app/network_failure_cause.h"

namespace tw::app {

std::string networkFailureCause(const host::HostConfigurationFailure& failure,
                                std::string_view otherwise) {
  const auto* error = std::get_if<host::HostConfigurationStoreError>(&failure);
  if (error != nullptr &&
      error->kind == host::HostConfigurationStoreError::Kind::noPrivateAddress) {
    return std::string(kNoPrivateAddressMessage);
  }
  return std::string(otherwise);
}

}  // namespace tw::app
