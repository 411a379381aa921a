/*
 * Reads a live-host configuration file and checks it before use. stat rules out missing,
 * non-regular and oversized files without reading them. The bytes are then read whole, and check
 * parses them and finally lets the core build a live host transport from them. Every failure
 * returns a German phrase naming the first problem met.
 */
#include "host/app/live_configuration_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "host/kit/encoder/hardware_video_codec.h"
#include "host/kit/live/live_event_members.h"
#include "host/kit/live/live_host_transport.h"
#include "host/kit/live/live_json.h"
#include "host/kit/live/sequential_live_video_host.h"

namespace tw::app {
namespace {

// The size bound is the one SequentialLiveVideoHost itself declares.
constexpr std::size_t kMaxBytes = host::SequentialLiveVideoHost::kMaxConfigurationBytes;

// Common errno values get their own phrase; any other includes the system's strerror text.
std::string unreadable(int error) {
  switch (error) {
    case ENOENT:
      return "die Datei existiert nicht";
    case EACCES:
      return "keine Berechtigung, die Datei zu lesen";
    default:
      return std::string("die Datei ist nicht lesbar (") + std::strerror(error) + ")";
  }
}

// The checks run from cheapest to costliest and stop at the first failure, so an empty file is
// reported as empty rather than as invalid JSON.
std::expected<void, std::string> check(const std::vector<std::uint8_t>& document) {
  if (document.empty()) return std::unexpected("die Datei ist leer");
  const auto parsed = host::readLiveDocument(
      std::string_view(reinterpret_cast<const char*>(document.data()), document.size()));
  if (!parsed) return std::unexpected("kein gültiges JSON");
  if (!parsed->is_object()) return std::unexpected("kein JSON-Objekt");
  const std::string* codec = host::textMember(*parsed, "codec");
  // A null pointer from textMember and a name hardwareVideoCodec does not recognise get the same
  // phrase.
  if (codec == nullptr || !host::hardwareVideoCodec(*codec)) {
    return std::unexpected("\"codec\" fehlt oder ist weder \"h264\" noch \"hevc\"");
  }
  // The core reads the document as every session will; the live host made here is never
  // started and goes again at once.
  if (!host::LiveHostTransport::create(document)) {
    return std::unexpected(
        "der Live-Host lehnt die Konfiguration ab (fehlende, unbekannte oder ungültige "
        "Mitglieder, Zertifikat, Schlüssel oder Adresse)");
  }
  return {};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> readLiveConfigurationFile(
    const std::filesystem::path& path) {
  struct stat attributes {};
  if (::stat(path.c_str(), &attributes) != 0) return std::unexpected(unreadable(errno));
  if (!S_ISREG(attributes.st_mode)) return std::unexpected("keine reguläre Datei");
  const auto size = static_cast<std::uint64_t>(attributes.st_size);
  if (size > kMaxBytes) {
    return std::unexpected("größer als " + std::to_string(kMaxBytes) + " Bytes (" +
                           std::to_string(size) + " Bytes)");
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected(unreadable(errno));
  std::vector<std::uint8_t> document((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
  // A read error partway through sets badbit and is reported with the EIO phrase; reaching end of
  // file alone is not an error.
  if (file.bad()) return std::unexpected(unreadable(EIO));
  // The file may have grown since its size was read.
  if (document.size() > kMaxBytes) {
    return std::unexpected("größer als " + std::to_string(kMaxBytes) + " Bytes");
  }
  if (auto checked = check(document); !checked) return std::unexpected(checked.error());
  return document;
}

}  // namespace tw::app
