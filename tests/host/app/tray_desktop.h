// The test display as a user sees it: the tray and its embedded icons, top-level windows by
// title and owner, pointer clicks and key presses through XTEST, and screenshots.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw::app::testing {

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  [[nodiscard]] int centreX() const { return x + width / 2; }
  [[nodiscard]] int centreY() const { return y + height / 2; }
};

// Pixels as 8-bit red, green, blue, row by row.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// A connection of the test's own to a display ($DISPLAY unless named); blocking calls.
class TrayDesktop {
 public:
  explicit TrayDesktop(const std::string& display = {});
  ~TrayDesktop();
  TrayDesktop(const TrayDesktop&) = delete;
  TrayDesktop& operator=(const TrayDesktop&) = delete;

  [[nodiscard]] bool connected() const;

  // The owner of the system tray selection of screen 0, when a tray host runs.
  [[nodiscard]] std::optional<std::uint32_t> trayOwner();
  // Windows of process `pid` (by _NET_WM_PID) that sit inside a window of the tray host
  // `trayHost`: the icons the tray embedded for that process.
  [[nodiscard]] std::vector<std::uint32_t> trayIconsOf(pid_t pid, pid_t trayHost);

  // Mapped windows of process `pid` (by _NET_WM_PID) among the root's children and the
  // window manager's client list, with their titles.
  struct TopLevel {
    std::uint32_t window = 0;
    std::string title;
    bool overrideRedirect = false;
    std::string type;  // the first _NET_WM_WINDOW_TYPE, e.g. "_NET_WM_WINDOW_TYPE_POPUP_MENU"
    ScreenRect rect;
  };
  [[nodiscard]] std::vector<TopLevel> windowsOf(pid_t pid);

  [[nodiscard]] std::optional<ScreenRect> rectOnScreen(std::uint32_t window);

  void click(int x, int y, int button = 1);
  // Presses and releases the key of `keysym` (X11 keysym values, e.g. 0xff54 for Down), with
  // the key of `heldKeysym` (a modifier such as kKeyControl) held down around it when given.
  bool key(std::uint32_t keysym, std::uint32_t heldKeysym = 0);
  // The screen's pixels in `rect` as they are shown now.
  [[nodiscard]] std::optional<Screenshot> capture(const ScreenRect& rect);

 private:
  struct Impl;
  Impl* impl_;
};

// Keysyms the tests type.
inline constexpr std::uint32_t kKeyDown = 0xff54;
inline constexpr std::uint32_t kKeyReturn = 0xff0d;
inline constexpr std::uint32_t kKeyTab = 0xff09;
inline constexpr std::uint32_t kKeySpace = 0x0020;
inline constexpr std::uint32_t kKeyEscape = 0xff1b;
inline constexpr std::uint32_t kKeyControl = 0xffe3;

// The text of the first QR code zbar finds in the picture.
[[nodiscard]] std::optional<std::string> readQrCode(const Screenshot& picture);
bool savePng(const Screenshot& picture, const std::filesystem::path& path);

}  // namespace tw::app::testing
