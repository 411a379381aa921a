// Command documents from the application, turned into validated protocol messages.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "core/protocol/message.h"

namespace tw::bridge {

// The command queue of a live host that carries a command: video goes on its own short
// queue so that frames cannot crowd out control messages.
enum class CommandQueueKind : std::uint8_t { Control, Media };

struct Command {
  protocol::Message message;
  CommandQueueKind queue = CommandQueueKind::Control;
};

enum class CommandRejection : std::uint8_t {
  Malformed,    // not one JSON object with exactly the command's members in their formats
  UnknownType,  // "type" names no command
  Invalid,      // the message built from it fails validation
};

[[nodiscard]] std::expected<Command, CommandRejection> decode_command(
    std::span<const std::uint8_t> document);

}  // namespace tw::bridge
