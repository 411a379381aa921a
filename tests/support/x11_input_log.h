// The input log of tw-test-window (--input-log FILE): one line per event the window
// received, appended and flushed as it arrives, fields separated by one space:
//   motion X Y                       pointer motion; X, Y in window coordinates
//   button-press BUTTON X Y          BUTTON is the X button number (1 left, 2 middle,
//   button-release BUTTON X Y        3 right, 4/5 vertical and 6/7 horizontal scroll)
//   key-press KEYCODE STATE          KEYCODE is the X keycode (evdev code + 8); STATE the
//   key-release KEYCODE STATE        X modifier mask at the event, decimal (Shift 1, Lock 2,
//                                    Control 4, Mod1 8, Mod4 64 ...)
//   focus-in                         the window received the keyboard focus
//   focus-out                        the window lost it
//   popup-open X Y W H               a right-click opened the popup menu; its root
//                                    position and size
//   popup-button-press BUTTON X Y    a button event on the popup menu; X, Y in the
//   popup-button-release BUTTON X Y  menu's coordinates
//   popup-item ITEM                  a press chose item ITEM (1 to 3, top down)
//   popup-close                      the popup menu closed (an item was chosen, or a press
//                                    outside the menu dismissed it; that press and its
//                                    release are not logged otherwise)
// Numbers are decimal. Lines for other events are never written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::test {

struct InputLogEntry {
  std::string kind;  // "motion", "button-press", ..., "focus-out"
  std::vector<std::int64_t> values;
  friend bool operator==(const InputLogEntry&, const InputLogEntry&) = default;
};

// nullopt for a line that does not follow the format.
[[nodiscard]] std::optional<InputLogEntry> parseInputLogLine(std::string_view line);

// Every complete line of the file, in order (a last line without its line feed is left out).
[[nodiscard]] std::vector<InputLogEntry> readInputLog(const std::string& path);

}  // namespace tw::test
