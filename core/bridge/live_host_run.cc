#include "core/bridge/live_host_run.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <variant>

#include "core/bridge/connection_loops.h"
#include "core/transport/quic_host.h"
#include "core/transport/quic_listener.h"
#include "core/transport/socket_address.h"

namespace tw::bridge {
namespace {

using namespace std::chrono_literals;

// Closing never takes long, whatever the client does.
constexpr auto kErrorMessageLimit = 250ms;
constexpr auto kPeerCloseLimit = 250ms;
// Lets the connection's close go out before the endpoint goes away.
constexpr auto kCloseLinger = 50ms;

// What the client is told about a run that ends with `code`.
std::optional<protocol::ProtocolErrorCode> client_error_for(
    const std::expected<void, TerminalCode>& code) {
  if (code) return std::nullopt;
  switch (code.error()) {
    case TerminalCode::State:
    case TerminalCode::Session:
      return protocol::ProtocolErrorCode::InvalidSessionState;
    case TerminalCode::WindowUnavailable:
      return protocol::ProtocolErrorCode::WindowUnavailable;
    case TerminalCode::CapabilityMismatch:
      return protocol::ProtocolErrorCode::CapabilityMismatch;
    case TerminalCode::Native:
      // The application's own error message has been sent already.
      return std::nullopt;
    case TerminalCode::Runtime:
    case TerminalCode::Bind:
    case TerminalCode::Connection:
    case TerminalCode::Internal:
    case TerminalCode::Command:
      return protocol::ProtocolErrorCode::Internal;
  }
  return protocol::ProtocolErrorCode::Internal;
}

asio::awaitable<void> close_connection(transport::AuthenticatedConnection& connection,
                                       const std::expected<void, TerminalCode>& code) {
  using namespace asio::experimental::awaitable_operators;
  if (const auto told = client_error_for(code)) {
    // A failure or time-out here changes nothing: the connection goes either way.
    co_await (connection.control().send(protocol::ProtocolErrorMessage{*told}) ||
              sleep_for(kErrorMessageLimit));
  }
  co_await (connection.closed() || sleep_for(kPeerCloseLimit));
  connection.close();
  co_await sleep_for(kCloseLinger);
}

std::string_view attempt_closed_reason(transport::AttemptFailure failure) {
  switch (failure) {
    case transport::AttemptFailure::HandshakeFailed:
      return "handshake_failed";
    case transport::AttemptFailure::TimedOut:
      return "timed_out";
    case transport::AttemptFailure::Replaced:
      return "replaced";
    case transport::AttemptFailure::Displaced:
      return "displaced";
    case transport::AttemptFailure::Closed:
    case transport::AttemptFailure::Unserved:
      break;
  }
  return "unserved";
}

// Tells the application of every attempt the endpoint closed, one event each, so that no
// connection is closed without a word.
asio::awaitable<std::expected<void, TerminalCode>> report_closed_attempts(
    WorkerRuntime& runtime, Outputs& outputs, std::vector<transport::AttemptFailure> closed) {
  for (const transport::AttemptFailure failure : closed) {
    std::string document = attempt_closed_event(attempt_closed_reason(failure));
    auto pushed = co_await push_waiting(runtime, outputs.events, std::move(document));
    if (!pushed) co_return pushed;
  }
  co_return std::expected<void, TerminalCode>{};
}

// The branches of a connected run, in the order they are looked at.
enum RaceBranch : std::size_t { kStop, kControl, kMedia, kInput, kClosed };

asio::awaitable<std::expected<void, TerminalCode>> serve(
    WorkerRuntime& runtime, RunInputs inputs, transport::AuthenticatedConnection& connection) {
  using namespace asio::experimental::awaitable_operators;
  const SessionSettings settings{.codec = inputs.config.codec,
                                 .host_version = inputs.config.host_version,
                                 .host_build = inputs.config.host_build};
  ConnectionContext context(runtime, settings, connection, inputs.control, inputs.media,
                            inputs.outputs);
  auto ended = co_await (wait_for_stop(runtime, inputs.stop) || control_loop(context) ||
                         media_loop(context) || input_loop(context) || connection.closed());
  switch (ended.index()) {
    case kStop:
      co_return std::expected<void, TerminalCode>{};
    case kControl:
      co_return std::get<kControl>(ended);
    case kMedia:
      co_return std::get<kMedia>(ended);
    case kInput:
      co_return std::get<kInput>(ended);
    default:
      co_return std::unexpected(TerminalCode::Connection);
  }
}

}  // namespace

asio::awaitable<std::expected<void, TerminalCode>> run_live_host(asio::io_context& io,
                                                                 WorkerRuntime& runtime,
                                                                 RunInputs inputs) {
  using namespace asio::experimental::awaitable_operators;
  const auto address = transport::parse_socket_address(inputs.config.local_bind);
  if (!address) co_return std::unexpected(TerminalCode::Bind);
  auto host = transport::QuicHost::bind(io, *address, inputs.config.tls);
  if (!host) co_return std::unexpected(TerminalCode::Bind);
  const auto local = host->local_addr();
  if (!local) co_return std::unexpected(TerminalCode::Bind);
  // Built before the co_await: GCC 12 mishandles owning temporaries inside one.
  std::string listening_document = listening_event(transport::format_socket_address(*local));
  auto listening =
      co_await push_waiting(runtime, inputs.outputs.events, std::move(listening_document));
  if (!listening) co_return listening;

  std::optional<transport::AuthenticatedConnection> connection;
  while (!connection) {
    auto accepted = co_await (wait_for_stop(runtime, inputs.stop) || host->accept());
    if (accepted.index() == 0) co_return std::expected<void, TerminalCode>{};
    auto& attempt = std::get<1>(accepted);
    if (attempt) {
      connection.emplace(std::move(*attempt));
      break;
    }
    // A peer that failed its handshake says nothing about the endpoint: keep listening.
    const transport::TransportError error = attempt.error().error;
    if (error != transport::TransportError::HandshakeFailed &&
        error != transport::TransportError::TimedOut) {
      co_return std::unexpected(TerminalCode::Connection);
    }
    std::vector<transport::AttemptFailure> failed{
        error == transport::TransportError::TimedOut
            ? transport::AttemptFailure::TimedOut
            : static_cast<transport::AttemptFailure>(attempt.error().detail)};
    auto reported = co_await report_closed_attempts(runtime, inputs.outputs, std::move(failed));
    if (!reported) co_return reported;
  }
  // One run serves one client. A tablet that connects while this one is served or ending
  // must not complete a handshake here only to be closed when the run ends: from now on the
  // endpoint leaves new attempts unanswered, and the next run's endpoint takes them in.
  // Bound first: GCC 12 mishandles owning temporaries inside a co_await.
  std::vector<transport::AttemptFailure> unserved = host->stop_listening();
  auto reported = co_await report_closed_attempts(runtime, inputs.outputs, std::move(unserved));
  if (!reported) co_return reported;
  std::string connected_document = connected_event();
  auto connected =
      co_await push_waiting(runtime, inputs.outputs.events, std::move(connected_document));
  if (!connected) co_return connected;

  const std::expected<void, TerminalCode> code = co_await serve(runtime, inputs, *connection);
  co_await close_connection(*connection, code);
  co_return code;
}

}  // namespace tw::bridge
