/*
 * Maps each permission to its stored raw name and its German log name, and parses a raw name back
 * by comparing it with every listed permission.
 */
#include "host/kit/permissions/host_permission.h"

namespace tw::host {

std::string_view rawValue(HostPermission permission) {
  // Any value other than screenRecording yields accessibility.
  return permission == HostPermission::screenRecording ? "screenRecording" : "accessibility";
}

std::optional<HostPermission> hostPermission(std::string_view raw) {
  for (const auto permission : kAllHostPermissions) {
    if (rawValue(permission) == raw) return permission;
  }
  return std::nullopt;
}

std::string_view logName(HostPermission permission) {
  return permission == HostPermission::screenRecording ? "Bildschirmaufnahme" : "Bedienungshilfen";
}

}  // namespace tw::host
