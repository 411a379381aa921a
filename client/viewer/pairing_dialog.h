// Pairing a host: paste the pairing code or open a picture of the QR code, then pair. The
// exchange runs on a worker thread; the dialog stays responsive and shows how it ended.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <optional>
#include <thread>

#include "client/viewer/viewer_pairing.h"

namespace tw::client {

class PairingDialog final : public QDialog {
 public:
  PairingDialog(PairingFunction pair, QWidget* parent = nullptr);
  // Waits for a pairing still under way.
  ~PairingDialog() override;

  // Reads the QR code of an image file into the code field; false (with a message) if none.
  bool loadImage(const QString& path);
  // Starts pairing with the code in the field, if it is a valid code.
  void startPairing();

  [[nodiscard]] const std::optional<PairedHost>& pairedHost() const { return paired_; }

 private:
  void finish(std::expected<PairedHost, std::string> result);
  void showMessage(const QString& text, bool error);

  PairingFunction pair_;
  QLineEdit* code_;
  QPushButton* openImage_;
  QPushButton* start_;
  QPushButton* cancel_;
  QLabel* message_;
  std::thread worker_;
  std::optional<PairedHost> paired_;
};

}  // namespace tw::client
