#include "host/platform/x11/input/x11_grab_probe.h"

#include <xcb/xinput.h>

#include <array>
#include <vector>

#include "host/platform/x11/common/x11_reply.h"
#include "host/platform/x11/input/x11_hit_test.h"

namespace tw::platform::x11 {
namespace {

constexpr std::uint8_t kBadAccess = 10;
constexpr std::uint16_t kLockMask = XCB_MOD_MASK_LOCK;
constexpr std::uint16_t kNumLockMask = XCB_MOD_MASK_2;
constexpr std::uint32_t kKeyPressMask = 1u << XCB_INPUT_KEY_PRESS;
constexpr std::size_t kVariants = 4;

std::array<std::uint32_t, kVariants> variants(std::uint16_t mask) {
  return {mask, static_cast<std::uint32_t>(mask | kLockMask),
          static_cast<std::uint32_t>(mask | kNumLockMask),
          static_cast<std::uint32_t>(mask | kLockMask | kNumLockMask)};
}

}  // namespace

X11GrabProbe::X11GrabProbe(X11Connection& connection) : connection_(connection) {
  xcb_connection_t* c = connection_.get();
  const auto* extension = xcb_get_extension_data(c, &xcb_input_id);
  if (extension == nullptr || extension->present == 0) return;
  auto version =
      fetchReply(c, xcb_input_xi_query_version_reply, xcb_input_xi_query_version(c, 2, 2));
  if (!version || version->major_version < 2) return;
  xinput2_ = true;
  auto devices = fetchReply(c, xcb_input_xi_query_device_reply,
                            xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL_MASTER));
  if (!devices) return;
  for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem > 0;
       xcb_input_xi_device_info_next(&it)) {
    if (it.data->type == XCB_INPUT_DEVICE_TYPE_MASTER_KEYBOARD) {
      masterKeyboard_ = it.data->deviceid;
      break;
    }
  }
}

bool X11GrabProbe::passiveCoreTaken(std::uint8_t keycode, std::uint16_t mask) {
  xcb_connection_t* c = connection_.get();
  const xcb_window_t root = connection_.root();
  const auto masks = variants(mask);
  std::array<xcb_void_cookie_t, kVariants> core{};
  for (std::size_t i = 0; i < kVariants; ++i) {
    core[i] = xcb_grab_key_checked(c, 0, root, static_cast<std::uint16_t>(masks[i]), keycode,
                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  }
  std::vector<std::uint16_t> devices;
  if (xinput2_) {
    devices.push_back(XCB_INPUT_DEVICE_ALL_MASTER);
    if (masterKeyboard_ != 0) devices.push_back(masterKeyboard_);
  }
  std::vector<xcb_input_xi_passive_grab_device_cookie_t> xi;
  for (std::uint16_t device : devices) {
    xi.push_back(xcb_input_xi_passive_grab_device(
        c, XCB_CURRENT_TIME, root, XCB_NONE, keycode, device, kVariants, 1,
        XCB_INPUT_GRAB_TYPE_KEYCODE, XCB_INPUT_GRAB_MODE_22_ASYNC, XCB_INPUT_GRAB_MODE_22_ASYNC,
        XCB_INPUT_GRAB_OWNER_NO_OWNER, &kKeyPressMask, masks.data()));
  }
  bool taken = false;
  for (std::size_t i = 0; i < kVariants; ++i) {
    xcb_generic_error_t* error = xcb_request_check(c, core[i]);
    if (error == nullptr) {
      xcb_ungrab_key(c, keycode, root, static_cast<std::uint16_t>(masks[i]));
    } else if (error->error_code == kBadAccess) {
      taken = true;
    }
    std::free(error);
  }
  for (std::size_t d = 0; d < xi.size(); ++d) {
    auto reply = fetchReply(c, xcb_input_xi_passive_grab_device_reply, xi[d]);
    // The reply lists the modifier states it could not grab (AlreadyGrabbed, or the
    // server's BadAccess of a conflicting grab); no answer counts as taken as well.
    if (!reply || xcb_input_xi_passive_grab_device_modifiers_length(reply.get()) > 0) {
      taken = true;
    }
    // Ungrabbing only ever removes this client's own grabs.
    xcb_input_xi_passive_ungrab_device(c, root, keycode, devices[d], kVariants,
                                       XCB_INPUT_GRAB_TYPE_KEYCODE, masks.data());
  }
  // Should a key of the host user have set one of the probe's grabs off in between, it ends
  // here as well.
  xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
  xcb_flush(c);
  return taken;
}

bool X11GrabProbe::shortcutTaken(std::uint8_t keycode, std::uint16_t mask, TimePoint now) {
  const std::uint32_t key = (std::uint32_t{mask} << 8) | keycode;
  if (auto it = shortcuts_.find(key);
      it != shortcuts_.end() && now - it->second.at < kShortcutCacheTime) {
    return it->second.taken;
  }
  const bool taken = passiveCoreTaken(keycode, mask);
  shortcuts_[key] = {taken, now};
  return taken;
}

bool X11GrabProbe::activelyGrabbed(Device device) {
  xcb_connection_t* c = connection_.get();
  const xcb_window_t root = connection_.root();
  std::uint8_t status = XCB_GRAB_STATUS_SUCCESS;
  if (device == Device::keyboard) {
    auto reply = fetchReply(
        c, xcb_grab_keyboard_reply,
        xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    if (!reply) return true;
    status = reply->status;
    if (status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
  } else {
    auto reply =
        fetchReply(c, xcb_grab_pointer_reply,
                   xcb_grab_pointer(c, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                    XCB_NONE, XCB_NONE, XCB_CURRENT_TIME));
    if (!reply) return true;
    status = reply->status;
    if (status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
  }
  xcb_flush(c);
  return status == XCB_GRAB_STATUS_ALREADY_GRABBED || status == XCB_GRAB_STATUS_FROZEN;
}

bool X11GrabProbe::ownPopupMapped(xcb_window_t window) {
  xcb_connection_t* c = connection_.get();
  auto tree = fetchReply(c, xcb_query_tree_reply, xcb_query_tree(c, connection_.root()));
  if (!tree) return false;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  std::vector<xcb_get_window_attributes_cookie_t> cookies;
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    if (children[i] != window && sameClient(connection_, children[i], window)) {
      cookies.push_back(xcb_get_window_attributes(c, children[i]));
    }
  }
  bool mapped = false;
  for (const auto& cookie : cookies) {
    auto attributes = fetchReply(c, xcb_get_window_attributes_reply, cookie);
    mapped = mapped || (attributes && attributes->override_redirect &&
                        attributes->map_state == XCB_MAP_STATE_VIEWABLE);
  }
  return mapped;
}

}  // namespace tw::platform::x11
