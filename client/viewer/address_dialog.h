// Typing the address of a paired host the network does not announce (another subnet, a VPN).
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/identity/paired_host_store.h"

namespace tw::client {

struct TypedAddress {
  std::string hostId;
  std::string address;  // dotted IPv4
  std::uint16_t port = 0;
};

// "a.b.c.d:port" with a port from 1 to 65,535; nullopt otherwise.
[[nodiscard]] std::optional<std::pair<std::string, std::uint16_t>> parseTypedAddress(
    const std::string& text);

class AddressDialog final : public QDialog {
 public:
  AddressDialog(const std::vector<PairedHost>& paired, QWidget* parent = nullptr);
  // Accepts the dialog when the address reads; otherwise says what is wrong.
  void submit();
  [[nodiscard]] const std::optional<TypedAddress>& result() const { return result_; }

 private:
  std::vector<PairedHost> paired_;
  QComboBox* host_;
  QLineEdit* address_;
  QLabel* message_;
  std::optional<TypedAddress> result_;
};

}  // namespace tw::client
