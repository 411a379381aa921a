// Strict UTF-8 checking for texts read back from the core.
#pragma once

#include <string_view>

namespace tw::host {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool isValidUTF8(std::string_view text);

}  // namespace tw::host
