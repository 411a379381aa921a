// The pairing window: how long the code is valid, the QR code and the two buttons.
#pragma once

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <optional>

#include "host/kit/stores/host_date.h"

namespace tw::ui {

inline constexpr int pairingWindowWidth = 420;
inline constexpr int pairingWindowHeight = 500;

// "Pairing-Code ist bis " + the expiry in the locale's short date-and-time format + " gültig."
[[nodiscard]] QString pairingValidityText(host::HostDate expiresAt);

// Application-modal once shown. Closing it by any way (its button, the title bar, Escape) ends
// with finished(); the controller cancels the pairing there.
class PairingWindow final : public QDialog {
 public:
  // qrImage nullopt: the window is shown without an image; the code can still be copied.
  PairingWindow(host::HostDate expiresAt, std::optional<QImage> qrImage,
                std::function<void()> onCopy, std::function<void()> onClose);

  [[nodiscard]] QLabel* statusLabel() const { return status_; }
  [[nodiscard]] QLabel* qrView() const { return qr_; }  // null without an image
  [[nodiscard]] QPushButton* copyButton() const { return copy_; }
  [[nodiscard]] QPushButton* closeButton() const { return close_; }

 private:
  QLabel* status_ = nullptr;
  QLabel* qr_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* close_ = nullptr;
};

}  // namespace tw::ui
