/*
 * Builds a combo box of the candidate addresses and shows it in a modal alert with a use button
 * and a cancel button. The selected index is then mapped back to the candidate at that position.
 */
#include "host/ui/network_choice_dialog.h"

#include <QComboBox>

#include "host/ui/alert_dialog.h"
#include "host/ui/ui_texts.h"

namespace tw::ui {

std::optional<std::string> chooseNetworkAddress(const std::vector<std::string>& candidates) {
  auto* list = new QComboBox;
  list->setObjectName(QStringLiteral("networkList"));
  list->setFixedSize(288, 26);
  for (const std::string& address : candidates) list->addItem(QString::fromStdString(address));
  AlertDialog dialog({AlertStyle::informational,
                      QString::fromUtf8(texts::networkMessage),
                      QString::fromUtf8(texts::networkInformative),
                      {QString::fromUtf8(texts::networkUse), QString::fromUtf8(texts::cancel)}},
                     list);
  dialog.setObjectName(QStringLiteral("networkChoiceAlert"));
  dialog.exec();
  const int selected = list->currentIndex();
  // Button 0 is the use button. An empty list leaves the index at -1, so it also yields nullopt,
  // as does any index outside the list.
  if (dialog.chosenButton() != 0 || selected < 0 ||
      selected >= static_cast<int>(candidates.size())) {
    return std::nullopt;
  }
  // The candidate itself, not the item's text read back, so the address stays byte for byte.
  return candidates[static_cast<std::size_t>(selected)];
}

}  // namespace tw::ui
