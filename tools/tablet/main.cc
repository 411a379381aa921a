// tellwind-tablet: a small tablet for the command line, for the demonstration and for
// trying a host without a tablet at hand.
//
//   tellwind-tablet demo-config --bind ADDRESS:PORT --config FILE --identity DIR
//       makes a host identity, a tablet identity in DIR (the viewer's identity files; one
//       already there is kept) and a live-video configuration in which the host admits
//       exactly that tablet (all files 0600).
//   tellwind-tablet view --host ADDRESS:PORT --identity DIR [--window TEXT] [--seconds N]
//                        [--out DIR] [--no-click]
//       connects as that tablet, selects the window, receives its video, clicks into it
//       and writes DIR/stream.mp4 and DIR/first-frame.png.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "client/identity/identity_files.h"
#include "client/identity/viewer_identity.h"
#include "client/session/terminal_text.h"
#include "core/bridge/base64.h"
#include "core/security/host_credentials.h"
#include "tools/tablet/tablet_recording.h"
#include "tools/tablet/tablet_session.h"

namespace {

namespace fs = std::filesystem;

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
  const fs::path identity = arguments.at("identity");
  const auto tablet = tw::client::IdentityStore(identity).loadOrCreate();
  if (!tablet) {
    std::cerr << "Tablet-Identität: " << tablet.error().message() << "\n";
    return 1;
  }
  const std::string tabletPin = tw::client::hexOf(tablet->tlsPin);
  const std::string codec = arguments.contains("codec") ? arguments.at("codec") : "h264";
  const std::string config =
      "{\"local_bind\":\"" + arguments.at("bind") + "\",\"codec\":\"" + codec +
      "\",\"certificate_der_base64\":\"" + tw::bridge::encode_base64(host->certificate_der) +
      "\",\"private_key_der_base64\":\"" + tw::bridge::encode_base64(host->private_key_der) +
      "\",\"host_pin\":\"" + host->pin.to_hex() + "\",\"client_pin\":\"" + tabletPin +
      "\",\"host_version\":\"0.1.0\",\"host_build\":\"1\"}";
  using tw::client::files::writePrivateFile;
  if (!writePrivateFile(arguments.at("config"), config) ||
      !writePrivateFile(identity / "host-pin.txt", host->pin.to_hex() + "\n")) {
    std::cerr << "Dateien konnten nicht geschrieben werden\n";
    return 1;
  }
  std::cout << "Tablet-Pin " << tabletPin << "\n";
  return 0;
}

int view(const Arguments& arguments) {
  if (!arguments.contains("host") || !arguments.contains("identity")) {
    std::cerr << "view braucht --host und --identity\n";
    return 2;
  }
  const auto host = tw::client::parseHostAddress(arguments.at("host"));
  if (!host) {
    std::cerr << "ungültige Host-Adresse " << arguments.at("host") << "\n";
    return 2;
  }
  const fs::path identity = arguments.at("identity");
  const auto tablet = tw::client::IdentityStore(identity).load();
  const auto pinText = tw::client::files::readIfPresent(identity / "host-pin.txt");
  // A damaged or unreadable identity says which file; a missing one is just missing.
  if (!tablet && tablet.error().error != tw::client::IdentityStoreError::incomplete) {
    std::cerr << "Tablet-Identität: " << tablet.error().message() << "\n";
    return 1;
  }
  if (!tablet || !pinText || !*pinText) {
    std::cerr << "Tablet-Identität in " << identity << " fehlt\n";
    return 1;
  }
  const auto hostPin = tw::client::parseHostPin((*pinText)->substr(0, 64));
  if (!hostPin) {
    std::cerr << "ungültiger Pin in " << identity << "\n";
    return 1;
  }
  tw::tools::TabletSessionOptions options{
      .host = *host,
      .hostPin = *hostPin,
      .credentials = {tablet->certificateDer, tablet->tlsKeyPkcs8},
  };
  if (arguments.contains("window")) options.windowTitle = arguments.at("window");
  if (arguments.contains("seconds")) {
    options.receiveFor = std::chrono::milliseconds(
        static_cast<long>(std::atof(arguments.at("seconds").c_str()) * 1000));
  }
  options.click = !arguments.contains("no-click");

  const auto outcome = tw::tools::runTabletSession(options);
  if (!outcome) {
    std::cerr << "Sitzung fehlgeschlagen: " << outcome.error() << "\n";
    return 1;
  }
  const auto& result = *outcome;
  std::cout << "Fenster (" << result.windows.size() << "):\n";
  // Titles are the host's text: written out so that none can command the terminal.
  for (const auto& window : result.windows) {
    std::cout << "  " << tw::client::terminalSafe(window.title) << "\n";
  }
  std::cout << "Gewählt: " << tw::client::terminalSafe(result.selected.title) << "\n";
  const fs::path out = arguments.contains("out") ? arguments.at("out") : "demo-out";
  return tw::tools::reportAndRecord(result, options.receiveFor, out) ? 0 : 1;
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
