// Owning pointers for the replies and errors xcb hands out with malloc.
#pragma once

#include <cstdlib>
#include <memory>

namespace tw::platform::x11 {

struct XcbFree {
  void operator()(void* p) const noexcept { std::free(p); }
};

template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;

// Waits for the reply of `cookie` with `fetch` (e.g. xcb_get_property_reply); null on error,
// with the error freed.
template <typename Fetch, typename Cookie>
auto fetchReply(xcb_connection_t* c, Fetch fetch, Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  auto* reply = fetch(c, cookie, &error);
  std::free(error);
  return XcbReply<std::remove_pointer_t<decltype(reply)>>(reply);
}

}  // namespace tw::platform::x11
