// The choice of network at start-up, when several private addresses are active.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tw::ui {

// Shows "Netzwerk für morvik Tellwind Host auswählen" with the candidate addresses in the given
// order and waits for the answer (a modal loop of its own; call it on the user interface thread
// before the tray runs). The chosen address when "Verwenden" was pressed with an item selected;
// nullopt for "Abbrechen", a closed window or an empty list.
[[nodiscard]] std::optional<std::string> chooseNetworkAddress(
    const std::vector<std::string>& candidates);

}  // namespace tw::ui
