// Display titles of listed windows: sanitized, joined and cut to the protocol's limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw::host {

// Removes every scalar of general category Cc or Cf, then trims white space and line
// breaks at both ends. Ill-formed UTF-8 sequences become U+FFFD first, so the result is
// always well-formed.
[[nodiscard]] std::string sanitizeWindowText(std::string_view text);

// The longest prefix of `text` of at most `maxBytes` bytes that ends on an extended
// grapheme cluster boundary; whole clusters are removed from the end, never bytes of one.
// `text` must be well-formed UTF-8.
[[nodiscard]] std::string truncateToGraphemeClusters(std::string_view text, std::size_t maxBytes);

// The sanitized application name, and " — " with the sanitized title when that is not
// empty, cut to at most 1024 bytes at a cluster boundary.
[[nodiscard]] std::string windowDisplayTitle(std::string_view applicationName,
                                             std::string_view windowTitle);

inline constexpr std::size_t kMaxWindowTitleBytes = 1024;

}  // namespace tw::host
