/*
 * Turns each alternative of the product status variant into its German menu wording. Only the
 * failure case carries data: its message is appended after a fixed prefix.
 */
#include "host/ui/status_text.h"

#include <variant>

#include "host/ui/ui_texts.h"

namespace tw::ui {

QString statusText(const host::HostProductStatus& status) {
  using Status = host::HostProductStatus;
  // std::visit with if constexpr picks the text per alternative at compile time.
  return std::visit(
      [](const auto& value) -> QString {
        using Case = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Case, Status::SetupRequired>) {
          return QString::fromUtf8(texts::statusSetupRequired);
        } else if constexpr (std::is_same_v<Case, Status::Ready>) {
          return QString::fromUtf8(texts::statusReady);
        } else if constexpr (std::is_same_v<Case, Status::Pairing>) {
          return QString::fromUtf8(texts::statusPairing);
        } else if constexpr (std::is_same_v<Case, Status::Connected>) {
          return QString::fromUtf8(texts::statusConnected);
        } else {
          // The else branch covers every alternative not matched above and reads `message`, so a
          // new status kind without that field fails to compile here. A message "Port belegt"
          // gives "Fehler: Port belegt".
          return QString::fromUtf8(texts::statusFailedPrefix) +
                 QString::fromStdString(value.message);
        }
      },
      status.value);
}

}  // namespace tw::ui
