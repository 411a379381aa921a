// Feeds arbitrary bytes to the two decoders of application documents. The first byte
// picks the decoder so that one corpus serves both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/bridge/command.h"
#include "core/bridge/config.h"
#include "core/protocol/validation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> document(data + 1, size - 1);
  if (data[0] & 1) {
    (void)tw::bridge::accept_configuration(document);
  } else if (auto command = tw::bridge::decode_command(document)) {
    // An accepted command is always a message the bridge may send.
    if (!tw::protocol::validate(command->message)) std::abort();
  }
  return 0;
}
