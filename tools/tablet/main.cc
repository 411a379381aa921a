// tellwind-tablet: a small tablet for the command line, for the demonstration and for
// trying a host without a tablet at hand.
//
//   tellwind-tablet demo-config --bind ADDRESS:PORT --config FILE --identity DIR
//       makes a host identity and a tablet identity, and a live-video configuration in
//       which the host admits exactly that tablet (both files 0600).
//   tellwind-tablet view --host ADDRESS:PORT --identity DIR [--window TEXT] [--seconds N]
//                        [--out DIR] [--no-click]
//       connects as that tablet, selects the window, receives its video, clicks into it
//       and writes DIR/stream.mp4 and DIR/first-frame.png.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "core/bridge/base64.h"
#include "core/security/host_credentials.h"
#include "tools/tablet/tablet_recording.h"
#include "tools/tablet/tablet_session.h"

namespace {

namespace fs = std::filesystem;
using tw::protocol::Bytes;

using Arguments = std::map<std::string, std::string>;

// "--name value" pairs and "--flag" switches after the subcommand.
Arguments parse(int argc, char** argv) {
  Arguments arguments;
  for (int i = 2; i < argc; ++i) {
    std::string name = argv[i];
    if (name.rfind("--", 0) != 0) continue;
    const bool hasValue = i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0;
    arguments[name.substr(2)] = hasValue ? argv[++i] : "";
  }
  return arguments;
}

bool writePrivateFile(const fs::path& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, content.data(), content.size()) ==
                       static_cast<ssize_t>(content.size());
  ::fchmod(fd, 0600);
  return ::close(fd) == 0 && written;
}

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return std::nullopt;
  std::ostringstream content;
  content << stream.rdbuf();
  return content.str();
}

std::string text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }
Bytes bytes(const std::string& text) { return {text.begin(), text.end()}; }

int demoConfig(const Arguments& arguments) {
  if (!arguments.contains("bind") || !arguments.contains("config") ||
      !arguments.contains("identity")) {
    std::cerr << "demo-config braucht --bind, --config und --identity\n";
    return 2;
  }
  const auto host = tw::security::generate_host_credentials();
  if (!host) {
    std::cerr << "Host-Identität konnte nicht erzeugt werden\n";
    return 1;
  }
  const auto tablet = tw::security::testing::make_client_certificate();
  const fs::path identity = arguments.at("identity");
  std::error_code error;
  fs::create_directories(identity, error);
  fs::permissions(identity, fs::perms::owner_all, error);
  const std::string codec = arguments.contains("codec") ? arguments.at("codec") : "h264";
  const std::string config =
      "{\"local_bind\":\"" + arguments.at("bind") + "\",\"codec\":\"" + codec +
      "\",\"certificate_der_base64\":\"" + tw::bridge::encode_base64(host->certificate_der) +
      "\",\"private_key_der_base64\":\"" + tw::bridge::encode_base64(host->private_key_der) +
      "\",\"host_pin\":\"" + host->pin.to_hex() + "\",\"client_pin\":\"" + tablet.pin.to_hex() +
      "\",\"host_version\":\"0.1.0\",\"host_build\":\"1\"}";
  if (!writePrivateFile(arguments.at("config"), config) ||
      !writePrivateFile(identity / "tablet-certificate.der", text(tablet.certificate_der)) ||
      !writePrivateFile(identity / "tablet-key.der", text(tablet.private_key_der)) ||
      !writePrivateFile(identity / "host-pin.txt", host->pin.to_hex() + "\n")) {
    std::cerr << "Dateien konnten nicht geschrieben werden\n";
    return 1;
  }
  std::cout << "Tablet-Pin " << tablet.pin.to_hex() << "\n";
  return 0;
}

std::optional<sockaddr_storage> parseAddress(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (::inet_pton(AF_INET, text.substr(0, colon).c_str(), &address.sin_addr) != 1) {
    return std::nullopt;
  }
  const int port = std::atoi(text.substr(colon + 1).c_str());
  if (port <= 0 || port > 65535) return std::nullopt;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  sockaddr_storage storage{};
  std::memcpy(&storage, &address, sizeof address);
  return storage;
}

int view(const Arguments& arguments) {
  if (!arguments.contains("host") || !arguments.contains("identity")) {
    std::cerr << "view braucht --host und --identity\n";
    return 2;
  }
  const auto host = parseAddress(arguments.at("host"));
  if (!host) {
    std::cerr << "ungültige Host-Adresse " << arguments.at("host") << "\n";
    return 2;
  }
  const fs::path identity = arguments.at("identity");
  const auto certificate = readFile(identity / "tablet-certificate.der");
  const auto key = readFile(identity / "tablet-key.der");
  const auto pinText = readFile(identity / "host-pin.txt");
  if (!certificate || !key || !pinText) {
    std::cerr << "Tablet-Identität in " << identity << " fehlt\n";
    return 1;
  }
  const auto hostPin = tw::security::SpkiPin::from_hex(pinText->substr(0, 64));
  const auto tabletPin = tw::security::SpkiPin::from_certificate_der(bytes(*certificate));
  if (!hostPin || !tabletPin) {
    std::cerr << "ungültiger Pin oder ungültiges Zertifikat in " << identity << "\n";
    return 1;
  }
  tw::tools::TabletSessionOptions options{
      .host = *host,
      .host_pin = *hostPin,
      .identity = {bytes(*certificate), bytes(*key), *tabletPin},
  };
  if (arguments.contains("window")) options.window_title = arguments.at("window");
  if (arguments.contains("seconds")) {
    options.receive_for = std::chrono::milliseconds(
        static_cast<long>(std::atof(arguments.at("seconds").c_str()) * 1000));
  }
  options.click = !arguments.contains("no-click");

  asio::io_context io;
  std::optional<std::expected<tw::tools::TabletSessionResult, std::string>> outcome;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> { outcome = co_await tw::tools::run_tablet_session(io, options); },
      asio::detached);
  io.run();
  if (!outcome || !*outcome) {
    std::cerr << "Sitzung fehlgeschlagen: " << (outcome ? outcome->error() : "abgebrochen")
              << "\n";
    return 1;
  }
  const auto& result = **outcome;
  std::cout << "Fenster (" << result.windows.size() << "):\n";
  for (const auto& window : result.windows) std::cout << "  " << window.title << "\n";
  std::cout << "Gewählt: " << result.selected.title << "\n";
  const fs::path out = arguments.contains("out") ? arguments.at("out") : "demo-out";
  return tw::tools::reportAndRecord(result, options.receive_for, out) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  const Arguments arguments = parse(argc, argv);
  if (command == "demo-config") return demoConfig(arguments);
  if (command == "view") return view(arguments);
  std::cerr << "Aufruf: tellwind-tablet demo-config|view [Optionen]\n";
  return 2;
}
