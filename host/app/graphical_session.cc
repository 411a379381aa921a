#include "host/app/graphical_session.h"

#include <string>

namespace tw::app {
namespace {

bool isSet(const EnvironmentLookup& lookup, const char* name) {
  const char* value = lookup(name);
  return value != nullptr && *value != '\0';
}

// QT_QPA_PLATFORM is a list of platforms separated by ";", each possibly followed by ":"
// and its options; Qt takes the first that loads.
bool choosesPlatformWithoutDisplay(std::string_view platforms) {
  while (!platforms.empty()) {
    const auto end = platforms.find(';');
    std::string_view platform = platforms.substr(0, end);
    platform = platform.substr(0, platform.find(':'));
    if (platform == "offscreen" || platform == "minimal") return true;
    if (end == std::string_view::npos) break;
    platforms.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

bool hasGraphicalSession(const EnvironmentLookup& lookup) {
  if (isSet(lookup, "DISPLAY") || isSet(lookup, "WAYLAND_DISPLAY")) return true;
  const char* platforms = lookup("QT_QPA_PLATFORM");
  return platforms != nullptr && choosesPlatformWithoutDisplay(platforms);
}

}  // namespace tw::app
