// MSB-first reading of an RBSP, with Exp-Golomb codes. Reading past the end sets a flag
// instead of failing each call, so a parser checks once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tw::host {

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint32_t bits(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | bit();
    return value;
  }

  std::uint32_t bit() {
    if (position_ >= bytes_.size() * 8) {
      overrun_ = true;
      return 0;
    }
    const std::uint32_t value = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1U;
    ++position_;
    return value;
  }

  // ue(v); codes longer than 31 bits are refused as an overrun.
  std::uint32_t unsignedExpGolomb() {
    int leadingZeros = 0;
    while (bit() == 0) {
      if (overrun_ || ++leadingZeros > 31) {
        overrun_ = true;
        return 0;
      }
    }
    if (leadingZeros == 0) return 0;
    return (1U << leadingZeros) - 1 + bits(leadingZeros);
  }

  void skip(std::size_t count) {
    position_ += count;
    if (position_ > bytes_.size() * 8) overrun_ = true;
  }

  [[nodiscard]] bool overrun() const { return overrun_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  bool overrun_ = false;
};

}  // namespace tw::host
