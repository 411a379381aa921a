/*
 * Reads a typed "IPv4:port" and binds it to one of the paired hosts, which the user picks in a
 * combo box. The constructor fills the combo from its own copy of the paired hosts, so a combo row
 * is also an index into paired_. submit() checks both that index and the parsed address, then
 * stores result_ and accepts; on any failure it only changes the message line. With no paired
 * host, the use button starts disabled and the message says why.
 */
#include "client/viewer/address_dialog.h"

#include <arpa/inet.h>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <charconv>

#include "client/viewer/viewer_texts.h"

namespace tw::client {

std::optional<std::pair<std::string, std::uint16_t>> parseTypedAddress(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  const std::string address = text.substr(0, colon);
  in_addr parsed{};
  if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return std::nullopt;
  unsigned port = 0;
  const char* begin = text.data() + colon + 1;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(begin, end, port);
  if (begin == end || error != std::errc() || stop != end || port == 0 || port > 65535) {
    return std::nullopt;
  }
  return std::pair{address, static_cast<std::uint16_t>(port)};
}

AddressDialog::AddressDialog(const std::vector<PairedHost>& paired, QWidget* parent)
    : QDialog(parent), paired_(paired) {
  setObjectName("addressDialog");
  setWindowTitle(QString::fromUtf8(texts::addressTitle));
  auto* explanation = new QLabel(QString::fromUtf8(texts::addressExplanation), this);
  explanation->setWordWrap(true);
  host_ = new QComboBox(this);
  host_->setObjectName("addressHost");
  // Items go in the order of paired_, which is what lets submit() use the combo row as an index
  // into paired_.
  for (const PairedHost& host : paired_) host_->addItem(QString::fromStdString(host.name));
  address_ = new QLineEdit(this);
  address_->setObjectName("addressField");
  address_->setPlaceholderText("192.168.1.20:47820");
  message_ = new QLabel(this);
  message_->setObjectName("addressMessage");
  auto* use = new QPushButton(QString::fromUtf8(texts::addressUse), this);
  use->setObjectName("useAddress");
  use->setDefault(true);
  auto* cancel = new QPushButton(QString::fromUtf8(texts::cancel), this);

  auto* form = new QFormLayout;
  form->addRow(QString::fromUtf8(texts::addressHost), host_);
  form->addRow(QString::fromUtf8(texts::addressField), address_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cancel);
  buttons->addWidget(use);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(explanation);
  layout->addLayout(form);
  layout->addWidget(message_);
  layout->addLayout(buttons);

  QObject::connect(use, &QPushButton::clicked, this, [this] { submit(); });
  QObject::connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  if (paired_.empty()) {
    message_->setText(QString::fromUtf8(texts::addressNoPairedHost));
    use->setEnabled(false);
  }
}

void AddressDialog::submit() {
  const int index = host_->currentIndex();
  // currentIndex() is -1 when the combo is empty, which the first test catches.
  if (index < 0 || static_cast<std::size_t>(index) >= paired_.size()) {
    message_->setText(QString::fromUtf8(texts::addressNoPairedHost));
    return;
  }
  const auto parsed = parseTypedAddress(address_->text().trimmed().toStdString());
  if (!parsed) {
    message_->setText(QString::fromUtf8(texts::addressInvalid));
    return;
  }
  // result_ is set only here, just before accept(), so a caller that sees Accepted finds it
  // filled.
  result_ =
      TypedAddress{paired_[static_cast<std::size_t>(index)].hostId, parsed->first, parsed->second};
  accept();
}

}  // namespace tw::client
