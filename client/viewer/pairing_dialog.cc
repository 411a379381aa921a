/*
 * A dialog that takes a pairing code, typed in or read from a QR picture, checks it with
 * hostOfPairingCode, and runs the pairing function on one worker thread. startPairing() disables
 * the input controls and starts the worker. The worker queues its result back to the Qt thread,
 * where finish() joins it and re-enables the controls. It then either shows the error or stores
 * the paired host and accepts.
 */
#include "client/viewer/pairing_dialog.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPointer>
#include <QVBoxLayout>

#include "client/viewer/qr_image_reader.h"
#include "client/viewer/viewer_texts.h"

namespace tw::client {

PairingDialog::PairingDialog(PairingFunction pair, QWidget* parent)
    : QDialog(parent), pair_(std::move(pair)) {
  setObjectName("pairingDialog");
  setWindowTitle(QString::fromUtf8(texts::pairingTitle));
  auto* explanation = new QLabel(QString::fromUtf8(texts::pairingExplanation), this);
  explanation->setWordWrap(true);
  code_ = new QLineEdit(this);
  code_->setObjectName("pairingCode");
  code_->setPlaceholderText(QString::fromUtf8(texts::pairingPlaceholder));
  openImage_ = new QPushButton(QString::fromUtf8(texts::pairingOpenImage), this);
  openImage_->setObjectName("openImage");
  message_ = new QLabel(this);
  message_->setObjectName("pairingMessage");
  message_->setWordWrap(true);
  start_ = new QPushButton(QString::fromUtf8(texts::pairingStart), this);
  start_->setObjectName("startPairing");
  // As the default button, Enter in the code field starts pairing.
  start_->setDefault(true);
  cancel_ = new QPushButton(QString::fromUtf8(texts::cancel), this);
  cancel_->setObjectName("cancelPairing");

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(openImage_);
  buttons->addStretch();
  buttons->addWidget(cancel_);
  buttons->addWidget(start_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(explanation);
  layout->addWidget(code_);
  layout->addWidget(message_);
  layout->addLayout(buttons);
  resize(520, sizeHint().height());

  QObject::connect(start_, &QPushButton::clicked, this, [this] { startPairing(); });
  QObject::connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  QObject::connect(openImage_, &QPushButton::clicked, this, [this] {
    const QString path =
        QFileDialog::getOpenFileName(this, QString::fromUtf8(texts::pairingOpenImage), QString(),
                                     QString::fromUtf8(texts::pairingImageFilter));
    if (!path.isEmpty()) loadImage(path);
  });
}

PairingDialog::~PairingDialog() {
  if (worker_.joinable()) worker_.join();
}

bool PairingDialog::loadImage(const QString& path) {
  QImageReader reader(path);
  reader.setAutoTransform(true);  // a photo's orientation as it was taken
  const auto text = readQrCode(reader.read());
  // There are two messages: no QR code decoded at all, or one whose text is not a valid pairing
  // code. The field keeps its old text in both cases.
  if (!text || !hostOfPairingCode(*text)) {
    showMessage(QString::fromUtf8(text ? texts::pairingInvalidCode : texts::pairingNoQrCode), true);
    return false;
  }
  code_->setText(QString::fromStdString(*text));
  showMessage(QString(), false);
  return true;
}

void PairingDialog::startPairing() {
  // Assigning a new std::thread to worker_ while it is still joinable would terminate the program,
  // so a click during a pairing does nothing.
  if (worker_.joinable()) return;  // one pairing at a time
  const std::string code = code_->text().toStdString();
  if (!hostOfPairingCode(code)) {
    showMessage(QString::fromUtf8(texts::pairingInvalidCode), true);
    return;
  }
  showMessage(QString::fromUtf8(texts::pairingRunning), false);
  // Cancel stays enabled so the user can leave during a pairing; the destructor then waits for the
  // worker.
  for (QWidget* widget : {static_cast<QWidget*>(code_), static_cast<QWidget*>(openImage_),
                          static_cast<QWidget*>(start_)}) {
    widget->setEnabled(false);
  }
  QPointer<PairingDialog> self(this);
  // The function and the code are copied into the thread, which touches no member of the dialog.
  worker_ = std::thread([self, pair = pair_, code] {
    auto result = pair(code);
    // The destructor joins this thread, so the dialog still exists when the call is queued.
    QMetaObject::invokeMethod(
        self.data(),
        [self, result = std::move(result)]() mutable {
          if (self) self->finish(std::move(result));
        },
        Qt::QueuedConnection);
  });
}

void PairingDialog::finish(std::expected<PairedHost, std::string> result) {
  // The worker queues this call as its last step, so the join returns at once and frees worker_
  // for the next pairing.
  if (worker_.joinable()) worker_.join();
  for (QWidget* widget : {static_cast<QWidget*>(code_), static_cast<QWidget*>(openImage_),
                          static_cast<QWidget*>(start_)}) {
    widget->setEnabled(true);
  }
  if (!result) {
    showMessage(
        QString::fromUtf8(texts::pairingFailedPrefix) + QString::fromStdString(result.error()),
        true);
    return;
  }
  paired_ = *result;
  accept();
}

void PairingDialog::showMessage(const QString& text, bool error) {
  message_->setText(text);
  message_->setProperty("error", error);
}

}  // namespace tw::client
