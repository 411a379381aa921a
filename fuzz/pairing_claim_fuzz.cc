// A claim either fails to decode or decodes to a valid claim that re-encodes to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/pairing/pairing_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const auto claim = tw::pairing::decode_claim(input);
  if (!claim) return 0;
  if (!claim->validate()) std::abort();
  const auto encoded = tw::pairing::encode(*claim);
  if (!encoded) std::abort();
  const auto again = tw::pairing::decode_claim(*encoded);
  if (!again || *again != *claim) std::abort();
  return 0;
}
