/*
 * Synchronous readers over xcb for window properties, the window tree, geometry and process
 * details. Property reads go through getProperty and then read32 or readBytes. These turn a reply
 * of the wrong format or with no type into an empty result, so a window that is gone or a property
 * that is unset reads as empty. Every function waits for its replies before it returns and uses
 * the caller's xcb connection without locking, which leaves serialisation to the caller.
 * readTitle, readPid and readWmClass add fallbacks and parsing on top of these readers.
 */
#include "host/platform/x11/common/x11_window_queries.h"

#include <xcb/res.h>

#include <cstring>
#include <fstream>

#include "host/platform/x11/common/x11_reply.h"

namespace tw::platform::x11 {
namespace {

XcbReply<xcb_get_property_reply_t> getProperty(xcb_connection_t* c, xcb_window_t window,
                                               xcb_atom_t property, xcb_atom_t type,
                                               std::uint32_t longs) {
  // long_length counts 32-bit units from offset 0, so `longs` caps the read at 4 × longs bytes;
  // delete is 0, which leaves the property in place.
  return fetchReply(c, xcb_get_property_reply,
                    xcb_get_property(c, 0, window, property, type, 0, longs));
}

template <typename T>
std::vector<T> read32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                      xcb_atom_t type, std::uint32_t maxItems) {
  auto reply = getProperty(c, window, property, type, maxItems);
  // A missing property comes back with type NONE, and any format other than 32-bit is refused
  // rather than reinterpreted.
  if (!reply || reply->format != 32 || reply->type == XCB_ATOM_NONE) return {};
  const auto* data = static_cast<const T*>(xcb_get_property_value(reply.get()));
  // The value length is in bytes here, so dividing by 4 gives the item count.
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  return {data, data + count};
}

}  // namespace

std::vector<std::uint32_t> readCardinals(xcb_connection_t* c, xcb_window_t window,
                                         xcb_atom_t property, xcb_atom_t type,
                                         std::uint32_t maxItems) {
  return read32<std::uint32_t>(c, window, property, type, maxItems);
}

std::vector<xcb_atom_t> readAtoms(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  return read32<xcb_atom_t>(c, window, property, XCB_ATOM_ATOM, 1024);
}

std::vector<xcb_window_t> readWindows(xcb_connection_t* c, xcb_window_t window,
                                      xcb_atom_t property) {
  // Up to 65536 windows, which bounds a client-list read to 256 KiB.
  return read32<xcb_window_t>(c, window, property, XCB_ATOM_WINDOW, 65536);
}

std::optional<std::string> readBytes(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type) {
  // Titles are limited downstream; 64 KiB is far above any title worth reading.
  auto reply = getProperty(c, window, property, type, 16384);
  if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) return std::nullopt;
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::optional<WmClass> readWmClass(xcb_connection_t* c, xcb_window_t window) {
  auto bytes = readBytes(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
  if (!bytes) return std::nullopt;
  // Two NUL-terminated strings: instance, then class.
  const auto first = bytes->find('\0');
  WmClass result;
  result.instance = bytes->substr(0, first);
  // Without any NUL the whole value is the instance and the class stays empty. "xterm", NUL,
  // "XTerm", NUL gives instance xterm and class XTerm.
  if (first != std::string::npos) {
    const auto rest = bytes->substr(first + 1);
    result.className = rest.substr(0, rest.find('\0'));
  }
  return result;
}

std::string latin1ToUTF8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    // Latin-1 code points equal the byte values, so each byte from 0x80 up becomes two bytes: 0xE9
    // gives 0xC3 (0xC0 | 0xE9 >> 6) and 0xA9 (0x80 | 0xE9 & 0x3F).
    if (b < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

std::string readTitle(xcb_connection_t* c, const X11Atoms& atoms, xcb_window_t window) {
  if (auto name = readBytes(c, window, atoms.netWmName, atoms.utf8String)) return *name;
  if (auto name = readBytes(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING)) {
    return latin1ToUTF8(*name);
  }
  // Some clients set WM_NAME as COMPOUND_TEXT or UTF8_STRING; ASCII reads the same in both.
  if (auto name = readBytes(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY)) return *name;
  return {};
}

std::optional<pid_t> readPid(xcb_connection_t* c, const X11Atoms& atoms, xcb_window_t window) {
  const auto pid = readCardinals(c, window, atoms.netWmPid, XCB_ATOM_CARDINAL, 1);
  // 0 and values above 0x7FFFFFFF, which would turn negative as pid_t, both fall through to the
  // server query.
  if (!pid.empty() && pid[0] > 0 && pid[0] <= 0x7FFFFFFF) return static_cast<pid_t>(pid[0]);
  // The server knows the pid of local clients (X-Resource 1.2).
  xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  auto reply = fetchReply(c, xcb_res_query_client_ids_reply, xcb_res_query_client_ids(c, 1, &spec));
  if (!reply) return std::nullopt;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0;
       xcb_res_client_id_value_next(&it)) {
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
        xcb_res_client_id_value_value_length(it.data) == 1) {
      const std::uint32_t value = *xcb_res_client_id_value_value(it.data);
      if (value > 0 && value <= 0x7FFFFFFF) return static_cast<pid_t>(value);
    }
  }
  return std::nullopt;
}

std::optional<xcb_window_t> topLevelAncestor(xcb_connection_t* c, xcb_window_t window) {
  xcb_window_t current = window;
  // The walk is capped at 64 levels. For client, WM frame, root, the first pass moves to the
  // frame; the frame's parent is the root, so the frame is returned.
  for (int depth = 0; depth < 64; ++depth) {
    auto tree = fetchReply(c, xcb_query_tree_reply, xcb_query_tree(c, current));
    if (!tree) return std::nullopt;
    // The root's parent is NONE, so passing the root itself returns the root.
    if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) return current;
    current = tree->parent;
  }
  return std::nullopt;
}

std::optional<WindowGeometry> readGeometry(xcb_connection_t* c, xcb_window_t root,
                                           xcb_window_t window) {
  // Both requests go out before either reply is awaited, so the pair costs one round trip.
  const auto geometryCookie = xcb_get_geometry(c, window);
  // Translating the window's own (0,0) into root coordinates gives its inside-border corner even
  // when a frame has reparented it.
  const auto translateCookie = xcb_translate_coordinates(c, window, root, 0, 0);
  auto geometry = fetchReply(c, xcb_get_geometry_reply, geometryCookie);
  auto translated = fetchReply(c, xcb_translate_coordinates_reply, translateCookie);
  if (!geometry || !translated) return std::nullopt;
  return WindowGeometry{translated->dst_x, translated->dst_y, geometry->width, geometry->height,
                        geometry->depth};
}

bool isViewable(xcb_connection_t* c, xcb_window_t window) {
  auto attributes =
      fetchReply(c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c, window));
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::optional<std::uint32_t> readWmState(xcb_connection_t* c, const X11Atoms& atoms,
                                         xcb_window_t window) {
  // WM_STATE's type is the WM_STATE atom itself; of its two fields only the state is returned.
  const auto state = readCardinals(c, window, atoms.wmState, atoms.wmState, 2);
  if (state.empty()) return std::nullopt;
  return state[0];
}

std::string processName(pid_t pid) {
  if (pid <= 0) return {};
  // getline drops the trailing newline, and a file that cannot be opened leaves the name empty.
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace tw::platform::x11
