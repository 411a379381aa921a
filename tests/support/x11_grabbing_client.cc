/*
 * Acts as a rival X client on the shared display: it takes core or XI2 passive key grabs and
 * active keyboard grabs on the root, and records keycodes of the key presses it receives. Impl
 * holds the connection, root, XInput opcode and the press list. drain() syncs with the server,
 * then moves each queued event into that list. The list is never cleared, so keyPresses() returns
 * every press since construction.
 */
#include "tests/support/x11_grabbing_client.h"

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>

#include "tests/support/x11_display.h"

namespace tw::test {

struct X11GrabbingClient::Impl {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  std::uint8_t xiOpcode = 0;
  std::vector<std::uint8_t> presses;

  void sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
  void drain() {
    sync();
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      // Masking off the top bit counts events sent through SendEvent like real ones.
      const std::uint8_t type = event->response_type & 0x7f;
      if (type == XCB_KEY_PRESS) {
        presses.push_back(reinterpret_cast<xcb_key_press_event_t*>(event)->detail);
      } else if (type == XCB_GE_GENERIC) {
        auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
        if (generic->extension == xiOpcode && generic->event_type == XCB_INPUT_KEY_PRESS) {
          presses.push_back(static_cast<std::uint8_t>(
              reinterpret_cast<xcb_input_key_press_event_t*>(event)->detail));
        }
      }
      std::free(event);
    }
  }
};

X11GrabbingClient::X11GrabbingClient() : impl_(new Impl) {
  X11Display::shared();
  impl_->c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(impl_->c)) return;
  impl_->root = xcb_setup_roots_iterator(xcb_get_setup(impl_->c)).data->root;
  // Announcing XI 2.2 support is what lets XI2 grab requests work. Without the extension, xiOpcode
  // stays 0.
  if (const auto* xi = xcb_get_extension_data(impl_->c, &xcb_input_id); xi && xi->present) {
    impl_->xiOpcode = xi->major_opcode;
    std::free(xcb_input_xi_query_version_reply(impl_->c, xcb_input_xi_query_version(impl_->c, 2, 2),
                                               nullptr));
  }
}

X11GrabbingClient::~X11GrabbingClient() {
  xcb_disconnect(impl_->c);
  delete impl_;
}

bool X11GrabbingClient::grabKeyCore(std::uint8_t keycode, std::uint16_t modifiers) {
  // The checked request waits for the server's verdict. Any error, such as another client already
  // holding this grab, gives false.
  xcb_generic_error_t* error =
      xcb_request_check(impl_->c, xcb_grab_key_checked(impl_->c, 1, impl_->root, modifiers, keycode,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  std::free(error);
  return error == nullptr;
}

bool X11GrabbingClient::grabKeyXI2(std::uint8_t keycode, std::uint16_t modifiers) {
  const std::uint32_t mask = 1u << XCB_INPUT_KEY_PRESS;
  const std::uint32_t modifier = modifiers;
  auto* reply = xcb_input_xi_passive_grab_device_reply(
      impl_->c,
      xcb_input_xi_passive_grab_device(
          impl_->c, XCB_CURRENT_TIME, impl_->root, XCB_NONE, keycode, XCB_INPUT_DEVICE_ALL_MASTER,
          1, 1, XCB_INPUT_GRAB_TYPE_KEYCODE, XCB_INPUT_GRAB_MODE_22_ASYNC,
          XCB_INPUT_GRAB_MODE_22_ASYNC, XCB_INPUT_GRAB_OWNER_OWNER, &mask, &modifier),
      nullptr);
  // The reply lists the modifier combinations that could not be grabbed, so an empty list means
  // the whole grab was granted.
  const bool granted = reply != nullptr && reply->num_modifiers == 0;
  std::free(reply);
  return granted;
}

bool X11GrabbingClient::grabKeyboard() {
  auto* reply =
      xcb_grab_keyboard_reply(impl_->c,
                              xcb_grab_keyboard(impl_->c, 1, impl_->root, XCB_CURRENT_TIME,
                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                              nullptr);
  const bool granted = reply != nullptr && reply->status == XCB_GRAB_STATUS_SUCCESS;
  std::free(reply);
  return granted;
}

void X11GrabbingClient::ungrabKeyboard() {
  xcb_ungrab_keyboard(impl_->c, XCB_CURRENT_TIME);
  // The round trip ensures the ungrab is in effect before the call returns.
  impl_->sync();
}

std::vector<std::uint8_t> X11GrabbingClient::keyPresses() {
  impl_->drain();
  return impl_->presses;
}

}  // namespace tw::test
