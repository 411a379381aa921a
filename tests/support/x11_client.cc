/*
 * Drives the shared test display from a second xcb connection, the way a user or a pager would.
 * Impl holds the connection and the root window. Its sendToRoot packs EWMH and ICCCM client
 * messages that reach the window manager through substructure redirect on the root. Its cardinals
 * reads 32-bit window lists from root properties. Queries block on their reply, and requests end
 * with a GetInputFocus round trip, so the server has processed them before the call returns.
 */
#include "tests/support/x11_client.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tests/support/x11_display.h"

namespace tw::test {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

}  // namespace

struct X11TestClient::Impl {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;

  // only_if_exists is 0, so an unknown name is created. XCB_ATOM_NONE comes back only when there
  // is no reply, for example on a broken connection.
  xcb_atom_t atom(const char* name) {
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
  // Reads at most 4096 32-bit units. A missing property, a property of another type or a format
  // other than 32 yields an empty list. The element count is the byte length over 4, so 12 bytes
  // give three windows.
  std::vector<std::uint32_t> cardinals(xcb_window_t w, const char* name, xcb_atom_t type) {
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom(name), type, 0, 4096), nullptr),
        &std::free);
    if (!r || r->format != 32) return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    return {data, data + xcb_get_property_value_length(r.get()) / 4};
  }
  void sendToRoot(xcb_window_t window, const char* type, std::uint32_t d0, std::uint32_t d1 = 0,
                  std::uint32_t d2 = 0, std::uint32_t d3 = 0, std::uint32_t d4 = 0) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = window;
    e.type = atom(type);
    e.data.data32[0] = d0;
    e.data.data32[1] = d1;
    e.data.data32[2] = d2;
    e.data.data32[3] = d3;
    e.data.data32[4] = d4;
    // propagate is 0. The redirect and notify masks are what let the window manager, which selects
    // substructure redirect on the root, receive the request.
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&e));
    // This waits until the server has handled the send, not until the window manager has acted on
    // it.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
};

// Bringing up the shared display first sets DISPLAY, which xcb_connect then uses through its null
// name. If the connection fails, root stays 0 and connected() reports false.
X11TestClient::X11TestClient() : impl_(new Impl) {
  X11Display::shared();
  impl_->c = xcb_connect(nullptr, nullptr);
  if (!xcb_connection_has_error(impl_->c)) {
    impl_->root = xcb_setup_roots_iterator(xcb_get_setup(impl_->c)).data->root;
  }
}

X11TestClient::~X11TestClient() {
  xcb_disconnect(impl_->c);
  delete impl_;
}

bool X11TestClient::connected() const { return xcb_connection_has_error(impl_->c) == 0; }
std::uint32_t X11TestClient::root() const { return impl_->root; }

std::vector<std::uint32_t> X11TestClient::clientList() {
  return impl_->cardinals(impl_->root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
}

bool X11TestClient::isManaged(std::uint32_t window) {
  const auto list = clientList();
  return std::find(list.begin(), list.end(), window) != list.end();
}

// Viewable requires the window and all its ancestors to be mapped. A window that no longer exists
// gives no reply and false.
bool X11TestClient::isMapped(std::uint32_t window) {
  Reply<xcb_get_window_attributes_reply_t> r(
      xcb_get_window_attributes_reply(impl_->c, xcb_get_window_attributes(impl_->c, window),
                                      nullptr),
      &std::free);
  return r && r->map_state == XCB_MAP_STATE_VIEWABLE;
}

// This is the client window's own geometry, not its frame's. Returns nullopt when the window does
// not exist.
std::optional<std::pair<int, int>> X11TestClient::size(std::uint32_t window) {
  Reply<xcb_get_geometry_reply_t> r(
      xcb_get_geometry_reply(impl_->c, xcb_get_geometry(impl_->c, window), nullptr), &std::free);
  if (!r) return std::nullopt;
  return std::pair<int, int>{r->width, r->height};
}

std::uint32_t X11TestClient::activeWindow() {
  const auto v = impl_->cardinals(impl_->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
  return v.empty() ? 0 : v[0];
}

void X11TestClient::minimize(std::uint32_t window) {
  impl_->sendToRoot(window, "WM_CHANGE_STATE", 3 /* IconicState */);
}

void X11TestClient::activate(std::uint32_t window) {
  impl_->sendToRoot(window, "_NET_ACTIVE_WINDOW", 2, XCB_CURRENT_TIME);
}

// Bits 10 and 11 mark width and height as given, bits 12 to 13 hold source 2, and the low byte
// holds gravity 1. The x and y words are sent as 0 without their flags, so they are ignored.
void X11TestClient::resize(std::uint32_t window, int width, int height) {
  // Flags: width and height given, source 2, NorthWest gravity.
  impl_->sendToRoot(window, "_NET_MOVERESIZE_WINDOW", (1u << 10) | (1u << 11) | (2u << 12) | 1u, 0,
                    0, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
}

// Bits 8 and 9 mark x and y as given, and the gravity is 10 (static), so x and y place the client
// window itself rather than its frame.
void X11TestClient::move(std::uint32_t window, int x, int y) {
  impl_->sendToRoot(window, "_NET_MOVERESIZE_WINDOW", (1u << 8) | (1u << 9) | (2u << 12) | 10u,
                    static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
}

void X11TestClient::requestClose(std::uint32_t window) {
  impl_->sendToRoot(window, "_NET_CLOSE_WINDOW", XCB_CURRENT_TIME, 2);
}

void X11TestClient::raise(std::uint32_t window) { activate(window); }

// Detail 0 makes the motion absolute within the given root. Coordinates are truncated to 16 bits.
void X11TestClient::movePointer(int x, int y) {
  xcb_test_fake_input(impl_->c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, impl_->root,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
  free(xcb_get_input_focus_reply(impl_->c, xcb_get_input_focus(impl_->c), nullptr));
}

// Press and release name no window, so they happen wherever movePointer left the pointer. The
// button number is truncated to 8 bits.
void X11TestClient::click(int x, int y, int button) {
  movePointer(x, y);
  const auto detail = static_cast<std::uint8_t>(button);
  xcb_test_fake_input(impl_->c, XCB_BUTTON_PRESS, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(impl_->c, XCB_BUTTON_RELEASE, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  free(xcb_get_input_focus_reply(impl_->c, xcb_get_input_focus(impl_->c), nullptr));
}

}  // namespace tw::test
