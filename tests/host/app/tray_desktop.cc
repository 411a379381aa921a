/*
 * Drives an X display over one xcb connection for UI tests. The constructor connects and interns
 * the atoms the queries need. The queries walk the window tree from the root, reading _NET_WM_PID
 * to find a process's tray icons and top-level windows. XTEST fakes pointer and key input, and
 * get_image captures pixels, which are converted to RGB for QR reading or PNG saving. Each
 * request's reply is awaited at once and freed through ReplyPtr. After a failed connection the
 * root and atoms stay 0.
 */
#include "tests/host/app/tray_desktop.h"

#include <png.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "client/viewer/qr_code_reader.h"

namespace tw::app::testing {
namespace {

// xcb hands reply structs to the caller as malloc'd memory, so the deleter is std::free.
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> owned(Reply* reply) {
  // A failed request yields a null reply and so an empty pointer, which every caller tests before
  // use.
  return ReplyPtr<Reply>(reply, &std::free);
}

}  // namespace

struct TrayDesktop::Impl {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  // Filled once by the constructor and read by the property queries.
  xcb_atom_t trayAtom = 0, pidAtom = 0, netNameAtom = 0, utf8Atom = 0, typeAtom = 0;

  xcb_atom_t atom(const char* name) {
    // only_if_exists 0 creates the atom if the server lacks it; a failed round trip gives
    // XCB_ATOM_NONE.
    auto reply = owned(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  std::optional<pid_t> pidOf(xcb_window_t window) {
    auto reply = owned(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    // The length is in bytes, so 4 means exactly one 32-bit CARDINAL. A missing property or any
    // other size gives no pid.
    if (!reply || xcb_get_property_value_length(reply.get()) != 4) return std::nullopt;
    return static_cast<pid_t>(*static_cast<std::uint32_t*>(xcb_get_property_value(reply.get())));
  }

  std::string title(xcb_window_t window) {
    // Tries _NET_WM_NAME as UTF8_STRING first, then WM_NAME as STRING. The first non-empty value
    // wins, up to 1024 32-bit units (4096 bytes), and neither gives an empty string.
    for (const auto& [property, type] :
         {std::pair{netNameAtom, utf8Atom},
          std::pair{xcb_atom_t{XCB_ATOM_WM_NAME}, xcb_atom_t{XCB_ATOM_STRING}}}) {
      auto reply = owned(xcb_get_property_reply(
          connection, xcb_get_property(connection, 0, window, property, type, 0, 1024), nullptr));
      if (reply && xcb_get_property_value_length(reply.get()) > 0) {
        return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                           static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
      }
    }
    return {};
  }

  // Reads only the first atom of _NET_WM_WINDOW_TYPE and returns its name; any failed step gives
  // an empty string.
  std::string windowType(xcb_window_t window) {
    auto reply = owned(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, typeAtom, XCB_ATOM_ATOM, 0, 1),
        nullptr));
    if (!reply || xcb_get_property_value_length(reply.get()) != 4) return {};
    const xcb_atom_t type = *static_cast<xcb_atom_t*>(xcb_get_property_value(reply.get()));
    auto name =
        owned(xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, type), nullptr));
    if (!name) return {};
    return std::string(xcb_get_atom_name_name(name.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())));
  }

  std::vector<xcb_window_t> children(xcb_window_t window) {
    auto reply =
        owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!reply) return {};
    const xcb_window_t* first = xcb_query_tree_children(reply.get());
    return {first, first + xcb_query_tree_children_length(reply.get())};
  }

  // Every window below `window`, each with the pids of its ancestors (nearest last).
  void walk(xcb_window_t window, std::vector<pid_t>& ancestors,
            const std::function<void(xcb_window_t, const std::vector<pid_t>&)>& visit) {
    // visit sees each child with its ancestors' pids before the child's own is pushed. Windows
    // without a pid add nothing, and the pop after the recursion restores the list for the next
    // sibling.
    for (const xcb_window_t child : children(window)) {
      visit(child, ancestors);
      const auto pid = pidOf(child);
      if (pid) ancestors.push_back(*pid);
      walk(child, ancestors, visit);
      if (pid) ancestors.pop_back();
    }
  }

  // Fetches the whole keyboard mapping and returns the first keycode with the keysym in any
  // column; for example min 8 and max 255 give 248 keycodes.
  std::optional<xcb_keycode_t> keycode(std::uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto reply = owned(xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr));
    if (!reply) return std::nullopt;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int perCode = reply->keysyms_per_keycode;
    for (int code = 0; code < count; ++code) {
      for (int column = 0; column < perCode; ++column) {
        if (syms[code * perCode + column] == keysym) {
          return static_cast<xcb_keycode_t>(setup->min_keycode + code);
        }
      }
    }
    return std::nullopt;
  }

  // Waits until the server has handled everything sent so far.
  void sync() {
    // A round trip whose reply is thrown away, so all earlier requests have been processed when it
    // returns.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  }
};

TrayDesktop::TrayDesktop(const std::string& display) : impl_(new Impl) {
  int screenNumber = 0;
  // An empty name passes null, so xcb uses $DISPLAY and reports the screen the name selects.
  impl_->connection = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
  // On error the fields keep their zero defaults and connected() reports false.
  if (xcb_connection_has_error(impl_->connection)) return;
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(impl_->connection));
  // Steps the iterator to the chosen screen, e.g. the second root for screen 1.
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
  impl_->root = screens.data->root;
  // The tray selection atom carries the screen number in its name.
  impl_->trayAtom = impl_->atom(("_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber)).c_str());
  impl_->pidAtom = impl_->atom("_NET_WM_PID");
  impl_->netNameAtom = impl_->atom("_NET_WM_NAME");
  impl_->utf8Atom = impl_->atom("UTF8_STRING");
  impl_->typeAtom = impl_->atom("_NET_WM_WINDOW_TYPE");
}

TrayDesktop::~TrayDesktop() {
  xcb_disconnect(impl_->connection);
  delete impl_;
}

bool TrayDesktop::connected() const { return xcb_connection_has_error(impl_->connection) == 0; }

std::optional<std::uint32_t> TrayDesktop::trayOwner() {
  auto reply = owned(xcb_get_selection_owner_reply(
      impl_->connection, xcb_get_selection_owner(impl_->connection, impl_->trayAtom), nullptr));
  // No owner means no tray host is running.
  if (!reply || reply->owner == XCB_WINDOW_NONE) return std::nullopt;
  return reply->owner;
}

std::vector<std::uint32_t> TrayDesktop::trayIconsOf(pid_t pid, pid_t trayHost) {
  std::vector<std::uint32_t> icons;
  std::vector<pid_t> ancestors;
  // Keeps a window whose pid matches and any of whose pid-bearing ancestors belongs to trayHost;
  // e.g. an icon of pid 42 inside a tray window of pid 7 is kept for (42, 7).
  impl_->walk(impl_->root, ancestors, [&](xcb_window_t window, const std::vector<pid_t>& above) {
    if (impl_->pidOf(window) != pid) return;
    for (const pid_t owner : above) {
      if (owner == trayHost) {
        icons.push_back(window);
        return;
      }
    }
  });
  return icons;
}

std::vector<TrayDesktop::TopLevel> TrayDesktop::windowsOf(pid_t pid) {
  std::vector<TopLevel> windows;
  std::vector<pid_t> ancestors;
  impl_->walk(impl_->root, ancestors, [&](xcb_window_t window, const std::vector<pid_t>& above) {
    // Only the process's own top-level windows, not what another client embedded.
    for (const pid_t owner : above) {
      if (owner != pid) return;
    }
    if (impl_->pidOf(window) != pid) return;
    auto attributes = owned(xcb_get_window_attributes_reply(
        impl_->connection, xcb_get_window_attributes(impl_->connection, window), nullptr));
    // Unmapped windows and InputOnly windows are skipped.
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return;
    if (attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) return;
    const auto rect = rectOnScreen(window);
    if (!rect) return;
    windows.push_back({window, impl_->title(window), attributes->override_redirect != 0,
                       impl_->windowType(window), *rect});
  });
  return windows;
}

std::optional<ScreenRect> TrayDesktop::rectOnScreen(std::uint32_t window) {
  auto geometry = owned(xcb_get_geometry_reply(
      impl_->connection, xcb_get_geometry(impl_->connection, window), nullptr));
  auto origin = owned(xcb_translate_coordinates_reply(
      impl_->connection, xcb_translate_coordinates(impl_->connection, window, impl_->root, 0, 0),
      nullptr));
  if (!geometry || !origin) return std::nullopt;
  // The origin is translated into root coordinates, and the size comes from the geometry without
  // the border.
  return ScreenRect{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

void TrayDesktop::click(int x, int y, int button) {
  // Moves the pointer to absolute root coordinates; each sync lets the following pause start only
  // after the server has handled the event.
  xcb_test_fake_input(impl_->connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, impl_->root,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
  impl_->sync();
  // A hand on a mouse: the pointer rests before the press, the button stays down a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  xcb_test_fake_input(impl_->connection, XCB_BUTTON_PRESS, static_cast<std::uint8_t>(button),
                      XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
  impl_->sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  xcb_test_fake_input(impl_->connection, XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(button),
                      XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
  impl_->sync();
}

bool TrayDesktop::key(std::uint32_t keysym, std::uint32_t heldKeysym) {
  const auto code = impl_->keycode(keysym);
  const auto held = heldKeysym != 0 ? impl_->keycode(heldKeysym) : std::nullopt;
  // Returns false without sending anything if either keysym has no keycode; heldKeysym 0 means no
  // held key.
  if (!code || (heldKeysym != 0 && !held)) return false;
  const auto send = [&](std::uint8_t type, xcb_keycode_t key) {
    xcb_test_fake_input(impl_->connection, type, key, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
  };
  // Order held press, key press, key release, held release, with one sync at the end.
  if (held) send(XCB_KEY_PRESS, *held);
  send(XCB_KEY_PRESS, *code);
  send(XCB_KEY_RELEASE, *code);
  if (held) send(XCB_KEY_RELEASE, *held);
  impl_->sync();
  return true;
}

std::optional<Screenshot> TrayDesktop::capture(const ScreenRect& rect) {
  // A plane mask of ~0 requests every plane.
  auto image = owned(xcb_get_image_reply(
      impl_->connection,
      xcb_get_image(impl_->connection, XCB_IMAGE_FORMAT_Z_PIXMAP, impl_->root,
                    static_cast<std::int16_t>(rect.x), static_cast<std::int16_t>(rect.y),
                    static_cast<std::uint16_t>(rect.width), static_cast<std::uint16_t>(rect.height),
                    ~0u),
      nullptr));
  // The test display is 24 bits deep in 32-bit pixels, blue first.
  if (!image || image->depth != 24 ||
      xcb_get_image_data_length(image.get()) != rect.width * rect.height * 4) {
    // Any other depth or a byte count other than width×height×4 gives nothing; e.g. a 10×10 rect
    // needs 400 bytes.
    return std::nullopt;
  }
  const std::uint8_t* pixels = xcb_get_image_data(image.get());
  Screenshot shot{rect.width, rect.height, {}};
  shot.rgb.resize(static_cast<std::size_t>(rect.width * rect.height) * 3);
  // Each 4-byte pixel is blue, green, red, then an unused byte; red and blue swap and the fourth
  // byte is dropped.
  for (int i = 0; i < rect.width * rect.height; ++i) {
    shot.rgb[i * 3 + 0] = pixels[i * 4 + 2];
    shot.rgb[i * 3 + 1] = pixels[i * 4 + 1];
    shot.rgb[i * 3 + 2] = pixels[i * 4 + 0];
  }
  return shot;
}

std::optional<std::string> readQrCode(const Screenshot& picture) {
  std::vector<std::uint8_t> gray(static_cast<std::size_t>(picture.width * picture.height));
  for (std::size_t i = 0; i < gray.size(); ++i) {
    // Luma weights 299/587/114 per thousand: white stays 255, and pure red gives 255·299/1000 =
    // 76.
    gray[i] = static_cast<std::uint8_t>(
        (picture.rgb[i * 3] * 299 + picture.rgb[i * 3 + 1] * 587 + picture.rgb[i * 3 + 2] * 114) /
        1000);
  }
  return client::readQrCode(gray, picture.width, picture.height);
}

bool savePng(const Screenshot& picture, const std::filesystem::path& path) {
  // Simplified libpng write API: a zeroed struct with the version, size and RGB format set. Row
  // stride 0 means packed rows of width×3 bytes, and a zero result from the write becomes false.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, path.c_str(), 0, picture.rgb.data(), 0, nullptr) != 0;
}

}  // namespace tw::app::testing
