// The fields of every message kind in wire order, once for sizing, writing and reading.
#pragma once

#include <concepts>
#include <type_traits>

#include "core/protocol/codec.h"
#include "core/protocol/message.h"

namespace tw::protocol::detail {

// Strips const, so one overload serves both the const message that a ByteWriter sizes and writes
// and the mutable one that a ByteReader fills.
template <class M, class T>
concept Is = std::same_as<std::remove_const_t<M>, T>;

// Each overload calls io in wire order with no tags or separators, so reordering or inserting a
// call changes the wire format for writing and reading alike.
template <class IO, Is<WindowRef> M>
void fields(IO& io, M& m) {
  io.string(m.id);
  io.string(m.title);
}

template <class IO, Is<VideoCapability> M>
void fields(IO& io, M& m) {
  io.enumeration(m.codec);
  io.enumeration(m.format);
}

template <class IO, class M>
requires Is<M, ConnectionHello> || Is<M, ConnectionAccepted>
void fields(IO& io, M& m) { io.enumeration(m.role); }

template <class IO, class M>
requires Is<M, WindowListRequest> || Is<M, HostInfoRequest>
void fields(IO& io, M& m) { io.u64(m.request_id); }

template <class IO, Is<WindowList> M>
void fields(IO& io, M& m) {
  io.u64(m.request_id);
  // The count comes first, then each WindowRef as two length-prefixed strings; the reader charges
  // 48 budget bytes for each element before reading any of them.
  io.sequence(m.windows, kReserveWindowRef, [&](auto& w) { fields(io, w); });
}

template <class IO, Is<SelectWindow> M>
void fields(IO& io, M& m) {
  io.u64(m.request_id);
  io.string(m.window_id);
}

template <class IO, Is<WindowSelected> M>
void fields(IO& io, M& m) {
  io.u64(m.request_id);
  io.u128(m.session_id);
  // The window goes inline, with no length or count of its own.
  fields(io, m.window);
}

template <class IO, Is<VideoConfig> M>
void fields(IO& io, M& m) {
  io.u128(m.session_id);
  io.enumeration(m.codec);
  io.u32(m.width);
  io.u32(m.height);
  io.bytes(m.codec_config);
}

template <class IO, Is<VideoFrame> M>
void fields(IO& io, M& m) {
  io.u128(m.session_id);
  io.u64(m.sequence);
  io.u64(m.presentation_time_us);
  io.boolean(m.key_frame);
  // Example: session id 300, sequence 1, time 0, a key frame and 2 data bytes give FB 2C 01, 01,
  // 00, 01, 02 and then the two bytes, 9 bytes in all.
  io.bytes(m.data);
}

template <class IO, Is<Resize> M>
void fields(IO& io, M& m) {
  io.u128(m.session_id);
  io.u32(m.width);
  io.u32(m.height);
}

template <class IO, Is<PointerInput> M>
void fields(IO& io, M& m) {
  io.u128(m.session_id);
  io.u64(m.sequence);
  io.u16(m.x);
  io.u16(m.y);
  // Each option carries its own presence byte, and the two are read independently of each other.
  io.optional(m.button, [&](auto& v) { io.enumeration(v); });
  io.optional(m.button_state, [&](auto& v) { io.enumeration(v); });
}

template <class IO, Is<ScrollInput> M>
void fields(IO& io, M& m) {
  io.u128(m.session_id);
  io.u64(m.sequence);
  // The deltas are zigzag-coded, so -1 travels as 1 and 1 as 2, each in a single byte.
  io.i32(m.delta_x_milli_points);
  io.i32(m.delta_y_milli_points);
}

template <class IO, Is<KeyboardInput> M>
void fields(IO& io, M& m) {
  io.u128(m.session_id);
  io.u64(m.sequence);
  io.u16(m.usb_hid_usage);
  io.enumeration(m.state);
  // The modifiers go as one raw byte rather than a varint, so all six bits always cost exactly one
  // byte.
  io.u8(m.modifiers);
  io.boolean(m.repeat);
}

template <class IO, Is<EndSession> M>
void fields(IO& io, M& m) {
  io.u128(m.session_id);
  io.enumeration(m.reason);
}

template <class IO, Is<SessionEnded> M>
void fields(IO& io, M& m) {
  io.u128(m.session_id);
}

template <class IO, Is<ProtocolErrorMessage> M>
void fields(IO& io, M& m) {
  io.enumeration(m.code);
}

template <class IO, Is<CapabilityOffer> M>
void fields(IO& io, M& m) {
  io.sequence(m.versions, kReserveProtocolVersion, [&](auto& v) { io.u16(v); });
  io.sequence(m.video, kReserveVideoCapability, [&](auto& v) { fields(io, v); });
  io.sequence(m.input_kinds, kReserveInputKind, [&](auto& v) { io.enumeration(v); });
}

template <class IO, Is<CapabilitySelected> M>
void fields(IO& io, M& m) {
  io.u16(m.version);
  // A single capability goes inline as two enumeration varints, with no count.
  fields(io, m.video);
  io.sequence(m.input_kinds, kReserveInputKind, [&](auto& v) { io.enumeration(v); });
}

template <class IO, Is<HostInfo> M>
void fields(IO& io, M& m) {
  io.u64(m.request_id);
  // Each optional string is a presence byte, followed, when present, by a length and the bytes.
  io.optional(m.host_version, [&](auto& v) { io.string(v); });
  io.optional(m.host_build, [&](auto& v) { io.string(v); });
}

}  // namespace tw::protocol::detail
