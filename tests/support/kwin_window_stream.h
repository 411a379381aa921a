// A KWin window stream for tests: asks the compositor of KWinSession, over its privileged
// screen-cast protocol, to stream one window into PipeWire, and holds the stream open while
// the object lives. The test process is granted the protocol by the fixture's desktop entry.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace tw::test {

class KWinWindowStream {
 public:
  // `windowUuid` as KWin's scripts name the window (internalId). Waits for the PipeWire node.
  [[nodiscard]] static std::expected<std::unique_ptr<KWinWindowStream>, std::string> start(
      const std::string& waylandSocketPath, const std::string& windowUuid);
  ~KWinWindowStream();
  KWinWindowStream(const KWinWindowStream&) = delete;
  KWinWindowStream& operator=(const KWinWindowStream&) = delete;

  [[nodiscard]] std::uint32_t nodeId() const;

  struct State;

 private:
  explicit KWinWindowStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tw::test
