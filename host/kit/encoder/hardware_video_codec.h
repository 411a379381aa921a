// The two codecs the live video can use, with their text forms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tw::host {

// Declaration order is part of the contract.
enum class HardwareVideoCodec : std::uint8_t { h264 = 0, hevc = 1 };

inline constexpr std::array<HardwareVideoCodec, 2> kAllHardwareVideoCodecs{
    HardwareVideoCodec::h264, HardwareVideoCodec::hevc};

// "h264" / "hevc": how configuration documents spell the codec.
[[nodiscard]] constexpr std::string_view textForm(HardwareVideoCodec codec) {
  return codec == HardwareVideoCodec::h264 ? "h264" : "hevc";
}

// nullopt for any text but the two exact forms.
[[nodiscard]] constexpr std::optional<HardwareVideoCodec> hardwareVideoCodec(
    std::string_view text) {
  if (text == "h264") return HardwareVideoCodec::h264;
  if (text == "hevc") return HardwareVideoCodec::hevc;
  return std::nullopt;
}

// The name of the codec configuration record: "avcC" or "hvcC".
[[nodiscard]] constexpr std::string_view configurationAtom(HardwareVideoCodec codec) {
  return codec == HardwareVideoCodec::h264 ? "avcC" : "hvcC";
}

}  // namespace tw::host
