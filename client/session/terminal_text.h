// Texts from a host (window titles) on the way to a terminal.
#pragma once

#include <string>
#include <string_view>

namespace tw::client {

// `text` with every control character written out, so that a title cannot move the cursor,
// rewrite the screen or send the terminal commands: C0 controls and DEL become \xNN, C1
// controls (U+0080 to U+009F) become \u00NN, and a backslash becomes \\ so that what is
// written stays unambiguous. Everything else, other UTF-8 included, is kept as it is.
[[nodiscard]] std::string terminalSafe(std::string_view text);

}  // namespace tw::client
