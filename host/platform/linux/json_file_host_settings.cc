/*
 * Keeps host settings as a JSON object in one file, reading the whole file on every lookup and
 * rewriting it on every change; a missing file counts as an empty object. When the file is
 * unreadable, reads return nothing, and the reason is logged once until it changes or a read
 * succeeds. Writes create the directory, take a directory lock, reload, set one key and replace
 * the file. They refuse to overwrite a file that cannot be parsed. Every public call serialises on
 * one mutex.
 */
#include "host/platform/linux/json_file_host_settings.h"

#include <nlohmann/json.hpp>
#include <variant>

#include "host/platform/linux/private_files.h"

namespace tw::platform::linux_ {
namespace {

using host::HostSettingsError;

// The settings object, an empty one when the file is missing; or why the file that is there
// cannot be read.
struct Loaded {
  std::optional<nlohmann::json> object;
  std::string problem;  // empty when object is set
};

Loaded load(const std::filesystem::path& file) {
  const std::string name = "Die Einstellungsdatei " + file.string();
  const std::string kept = "; sie wird nicht überschrieben und gilt als leer.";
  // The file need not be private, but a link or non-regular file still comes back as insecure,
  // which gets its own message.
  auto content = readFile(file, /*requirePrivate=*/false);
  if (!content) {
    if (content.error() == PrivateFileError::insecure) {
      return {std::nullopt,
              name + " ist ein symbolischer Verweis oder keine gewöhnliche Datei" + kept};
    }
    return {std::nullopt, name + " kann nicht gelesen werden" + kept};
  }
  if (!*content) return {nlohmann::json::object(), {}};
  // The non-throwing parse returns a discarded value on bad JSON; valid JSON that is not an
  // object, such as an array, is refused as well.
  auto parsed = nlohmann::json::parse((*content)->begin(), (*content)->end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return {std::nullopt, name + " ist kein gültiges JSON-Objekt" + kept};
  }
  return {std::move(parsed), {}};
}

}  // namespace

struct JsonFileHostSettings::Value {
  std::variant<std::string, bool> value;
};

JsonFileHostSettings::JsonFileHostSettings(std::filesystem::path file,
                                           std::shared_ptr<host::HostLogging> logger)
    : file_(std::move(file)), logger_(std::move(logger)) {}

void JsonFileHostSettings::reportUnreadable(const std::string& problem) {
  // Callers hold lock_, which guards reportedProblem_; the same problem seen again in a row logs
  // nothing more.
  if (problem == reportedProblem_) return;
  reportedProblem_ = problem;
  logger_->error("Einstellungen: " + problem);
}

std::optional<std::string> JsonFileHostSettings::problem() {
  std::lock_guard guard(lock_);
  auto loaded = load(file_);
  if (loaded.object) return std::nullopt;
  reportUnreadable(loaded.problem);
  return std::move(loaded.problem);
}

std::optional<JsonFileHostSettings::Value> JsonFileHostSettings::readValue(std::string_view key) {
  std::lock_guard guard(lock_);
  const auto loaded = load(file_);
  if (!loaded.object) {
    reportUnreadable(loaded.problem);
    return std::nullopt;
  }
  // A successful read resets the memory, so a problem that comes back later is logged again.
  reportedProblem_.clear();
  const auto found = loaded.object->find(key);
  if (found == loaded.object->end()) return std::nullopt;
  if (found->is_string()) return Value{found->get<std::string>()};
  if (found->is_boolean()) return Value{found->get<bool>()};
  // Numbers, nulls, arrays and objects under the key read as absent.
  return std::nullopt;
}

std::optional<std::string> JsonFileHostSettings::string(std::string_view key) {
  auto value = readValue(key);
  if (!value) return std::nullopt;
  // A key holding a boolean reads as absent here, as boolean() does for strings.
  if (auto* text = std::get_if<std::string>(&value->value)) return std::move(*text);
  return std::nullopt;
}

std::optional<bool> JsonFileHostSettings::boolean(std::string_view key) {
  auto value = readValue(key);
  if (!value) return std::nullopt;
  if (const auto* flag = std::get_if<bool>(&value->value)) return *flag;
  return std::nullopt;
}

template <class T>
std::expected<void, HostSettingsError> JsonFileHostSettings::write(std::string_view key,
                                                                   const T& value) {
  std::lock_guard guard(lock_);
  const auto directory = file_.parent_path();
  if (!ensurePrivateDirectory(directory)) return std::unexpected(HostSettingsError::ioFailure);
  auto directoryLock = DirectoryLock::acquire(directory);
  if (!directoryLock) return std::unexpected(HostSettingsError::ioFailure);
  // The file is loaded only after the lock is held, so the change is applied to the contents
  // current at that point.
  auto loaded = load(file_);
  if (!loaded.object) {
    reportUnreadable(loaded.problem);
    return std::unexpected(HostSettingsError::unreadable);
  }
  (*loaded.object)[std::string(key)] = value;
  std::string text;
  try {
    // dump(2) indents by two spaces and throws on strings that are not valid UTF-8.
    text = loaded.object->dump(2) + "\n";
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(HostSettingsError::ioFailure);  // a key or value not in UTF-8
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  if (!replaceFile(file_, {data, text.size()})) {
    return std::unexpected(HostSettingsError::ioFailure);
  }
  return {};
}

std::expected<void, HostSettingsError> JsonFileHostSettings::setString(std::string_view key,
                                                                       std::string_view value) {
  return write(key, std::string(value));
}

std::expected<void, HostSettingsError> JsonFileHostSettings::setBoolean(std::string_view key,
                                                                        bool value) {
  return write(key, value);
}

}  // namespace tw::platform::linux_
