// Any frame either fails to decode, or decodes to a message that re-encodes to a frame
// decoding to the same message.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/protocol/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto decoded = tw::protocol::decode_message(std::span(data, size));
  if (!decoded) return 0;
  const auto encoded = tw::protocol::encode_message(*decoded);
  if (!encoded) std::abort();
  const auto again = tw::protocol::decode_message(*encoded);
  if (!again || *again != *decoded) std::abort();
  return 0;
}
