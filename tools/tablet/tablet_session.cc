#include "tools/tablet/tablet_session.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <variant>

#include "tests/support/test_client.h"

namespace tw::tools {
namespace {

using namespace std::chrono_literals;
using protocol::Channel;
using protocol::Message;

asio::awaitable<void> pause(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<bool> send(test::TestClient& client, Message message) {
  const auto channel = protocol::for_message(message);
  const auto sent = co_await client.channel(channel).send(std::move(message));
  co_return sent.has_value();
}

// The next message of a channel, or nullopt when none arrives in time or the channel ends.
asio::awaitable<std::optional<Message>> receive(test::TestClient& client, Channel channel,
                                                std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  auto received = co_await (client.channel(channel).receive() || pause(limit));
  if (received.index() == 1) co_return std::nullopt;
  auto& message = std::get<0>(received);
  if (!message) co_return std::nullopt;
  co_return std::move(*message);
}

template <class T>
asio::awaitable<std::expected<T, std::string>> expect(test::TestClient& client, Channel channel,
                                                      const char* what) {
  auto message = co_await receive(client, channel, 10s);
  if (!message) co_return std::unexpected(std::string("keine Antwort: ") + what);
  if (auto* error = std::get_if<protocol::ProtocolErrorMessage>(&*message)) {
    co_return std::unexpected(std::string("Host meldet Protokollfehler ") +
                              std::to_string(static_cast<int>(error->code)) + " bei " + what);
  }
  if (auto* value = std::get_if<T>(&*message)) co_return std::move(*value);
  co_return std::unexpected(std::string("unerwartete Nachricht statt ") + what);
}

}  // namespace

asio::awaitable<std::expected<TabletSessionResult, std::string>> run_tablet_session(
    asio::io_context& io, TabletSessionOptions options) {
  test::TestClientOptions client_options;
  client_options.certificate = options.identity;
  client_options.host_pin = options.host_pin;
  auto connected = co_await test::TestClient::connect(io, options.host, client_options);
  if (!connected) co_return std::unexpected(std::string("Verbindung zum Host fehlgeschlagen"));
  test::TestClient& client = *connected;
  const auto ready = co_await client.read_ready_markers();
  if (!ready) co_return std::unexpected(std::string("Kanäle des Hosts fehlen"));

  TabletSessionResult result;
  bool ok = co_await send(client, protocol::ConnectionHello{protocol::EndpointRole::Client});
  if (!ok) co_return std::unexpected(std::string("Senden fehlgeschlagen"));
  const auto accepted = co_await expect<protocol::ConnectionAccepted>(client, Channel::Control,
                                                                      "ConnectionAccepted");
  if (!accepted) co_return std::unexpected(accepted.error());

  ok = co_await send(client, protocol::HostInfoRequest{1});
  if (!ok) co_return std::unexpected(std::string("Senden fehlgeschlagen"));
  const auto info = co_await expect<protocol::HostInfo>(client, Channel::Control, "HostInfo");
  if (!info) co_return std::unexpected(info.error());
  result.host_version = info->host_version;

  using protocol::InputKind;
  protocol::Message offer = protocol::CapabilityOffer{
      {1},
      {{protocol::VideoCodec::Hevc, protocol::VideoFormat::LengthPrefixed},
       {protocol::VideoCodec::H264, protocol::VideoFormat::LengthPrefixed}},
      {InputKind::Pointer, InputKind::Scroll, InputKind::Keyboard}};
  ok = co_await send(client, std::move(offer));
  if (!ok) co_return std::unexpected(std::string("Senden fehlgeschlagen"));
  const auto selected_caps = co_await expect<protocol::CapabilitySelected>(
      client, Channel::Control, "CapabilitySelected");
  if (!selected_caps) co_return std::unexpected(selected_caps.error());
  result.codec = selected_caps->video.codec;

  ok = co_await send(client, protocol::WindowListRequest{2});
  if (!ok) co_return std::unexpected(std::string("Senden fehlgeschlagen"));
  auto list = co_await expect<protocol::WindowList>(client, Channel::Control, "WindowList");
  if (!list) co_return std::unexpected(list.error());
  result.windows = list->windows;
  const protocol::WindowRef* chosen = nullptr;
  for (const auto& window : result.windows) {
    if (window.title.find(options.window_title) != std::string::npos) {
      chosen = &window;
      break;
    }
  }
  if (chosen == nullptr) co_return std::unexpected(std::string("kein passendes Fenster"));

  protocol::Message select = protocol::SelectWindow{3, chosen->id};
  ok = co_await send(client, std::move(select));
  if (!ok) co_return std::unexpected(std::string("Senden fehlgeschlagen"));
  auto selected =
      co_await expect<protocol::WindowSelected>(client, Channel::Control, "WindowSelected");
  if (!selected) co_return std::unexpected(selected.error());
  result.selected = selected->window;
  const protocol::Uint128 session = selected->session_id;

  const auto start = std::chrono::steady_clock::now();
  const auto end = start + options.receive_for;
  const auto click_at = start + options.receive_for / 2;
  std::uint64_t input_sequence = 0;
  for (auto now = start; now < end; now = std::chrono::steady_clock::now()) {
    if (options.click && !result.click_sent && now >= click_at) {
      using protocol::ButtonState;
      using protocol::PointerButton;
      for (const auto state : {ButtonState::Pressed, ButtonState::Released}) {
        ok = co_await send(client, protocol::PointerInput{session, ++input_sequence, 32768, 32768,
                                                          PointerButton::Primary, state});
        if (!ok) co_return std::unexpected(std::string("Klick konnte nicht gesendet werden"));
      }
      result.click_sent = true;
    }
    const auto wait = std::min<std::chrono::steady_clock::duration>(end - now, 100ms);
    auto message = co_await receive(client, Channel::Video, wait);
    if (!message) {
      if (client.connection().is_closed()) co_return std::unexpected(std::string("Verbindung beendet"));
      continue;
    }
    if (auto* config = std::get_if<protocol::VideoConfig>(&*message)) {
      result.config = *config;
      result.config_from = result.frames.size();
    } else if (auto* frame = std::get_if<protocol::VideoFrame>(&*message)) {
      result.frames.push_back({std::move(*frame), std::chrono::steady_clock::now()});
    }
  }

  ok = co_await send(client, protocol::EndSession{session});
  if (ok) {
    // Frames still in flight come first on their own channel; the end is on control.
    const auto ended =
        co_await expect<protocol::SessionEnded>(client, Channel::Control, "SessionEnded");
    result.session_ended = ended.has_value();
  }
  client.close(0);
  co_return result;
}

}  // namespace tw::tools
