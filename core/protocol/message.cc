#include "core/protocol/message.h"

#include <array>

namespace tw::protocol {
namespace {

constexpr std::array<Sender, kMessageKindCount> kSenders = {
    Sender::Client,  // ConnectionHello
    Sender::Host,    // ConnectionAccepted
    Sender::Client,  // WindowListRequest
    Sender::Host,    // WindowList
    Sender::Client,  // SelectWindow
    Sender::Host,    // WindowSelected
    Sender::Host,    // VideoConfig
    Sender::Host,    // VideoFrame
    Sender::Client,  // Resize
    Sender::Client,  // PointerInput
    Sender::Client,  // ScrollInput
    Sender::Client,  // KeyboardInput
    Sender::Either,  // EndSession
    Sender::Either,  // SessionEnded
    Sender::Either,  // ProtocolErrorMessage
    Sender::Client,  // CapabilityOffer
    Sender::Host,    // CapabilitySelected
    Sender::Client,  // HostInfoRequest
    Sender::Host,    // HostInfo
};

}  // namespace

std::optional<Sender> sender_of_type_code(std::uint8_t type_code) {
  if (type_code < 1 || type_code > kMessageKindCount) return std::nullopt;
  return kSenders[type_code - 1];
}

Sender sender_of(const Message& message) { return kSenders[message.index()]; }

}  // namespace tw::protocol
