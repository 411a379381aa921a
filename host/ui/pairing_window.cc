/*
 * Builds the pairing dialog: a fixed-size, application-modal window with a label stating the
 * expiry, an optional QR image shown unscaled, and copy and close buttons wired to the caller's
 * callbacks. pairingValidityText turns the host's reference-date seconds into local time in the
 * locale's short format.
 */
#include "host/ui/pairing_window.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLocale>
#include <QPixmap>
#include <QVBoxLayout>
#include <cmath>

#include "host/ui/pairing_qr_image.h"
#include "host/ui/tray_icon.h"
#include "host/ui/ui_texts.h"

namespace tw::ui {

QString pairingValidityText(host::HostDate expiresAt) {
  // Moves from the host's reference date to Unix seconds, then to the milliseconds that QDateTime
  // takes.
  const double unixSeconds =
      expiresAt.secondsSinceReferenceDate + static_cast<double>(host::kReferenceDateUnixSeconds);
  // 8.64e15 ms is 100 million days on either side of the epoch. Outside that range, and for NaN or
  // infinity, the date is an invalid QDateTime, which QLocale formats as empty text, so only the
  // prefix and suffix remain.
  const double milliseconds = unixSeconds * 1000.0;
  // A date beyond what a calendar can show leaves the date out rather than inventing one.
  const QDateTime local =
      std::isfinite(milliseconds) && std::fabs(milliseconds) < 8.64e15
          ? QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(milliseconds)))
          : QDateTime();
  return QString::fromUtf8(texts::pairingValidUntilPrefix) +
         QLocale().toString(local, QLocale::ShortFormat) +
         QString::fromUtf8(texts::pairingValidUntilSuffix);
}

PairingWindow::PairingWindow(host::HostDate expiresAt, std::optional<QImage> qrImage,
                             std::function<void()> onCopy, std::function<void()> onClose) {
  setObjectName(QStringLiteral("pairingWindow"));
  setWindowTitle(QString::fromUtf8(texts::pairingTitle));
  setWindowIcon(hostIcon());
  setWindowModality(Qt::ApplicationModal);
  setFixedSize(pairingWindowWidth, pairingWindowHeight);

  status_ = new QLabel(pairingValidityText(expiresAt), this);
  status_->setObjectName(QStringLiteral("pairingStatus"));
  status_->setAlignment(Qt::AlignCenter);
  status_->setWordWrap(true);
  status_->setTextFormat(Qt::PlainText);
  // Room for two lines whatever it says, so the QR code does not move when the text changes.
  status_->setFixedHeight(2 * status_->fontMetrics().lineSpacing() + 4);

  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(14);
  layout->setContentsMargins(30, 20, 30, 20);
  layout->addWidget(status_);

  // A null image counts as a missing one: no QR label is created, qr_ stays null and the buttons
  // move up.
  if (qrImage && !qrImage->isNull()) {
    qr_ = new QLabel(this);
    qr_->setObjectName(QStringLiteral("pairingQRCode"));
    // Shown pixel for pixel: scaling would blur module edges and cost the reader its grip.
    qr_->setPixmap(QPixmap::fromImage(*qrImage));
    qr_->setFixedSize(pairingQRImageSide, pairingQRImageSide);
    qr_->setScaledContents(false);
    qr_->setAccessibleName(QString::fromUtf8(texts::pairingQRAccessibilityLabel));
    layout->addWidget(qr_, 0, Qt::AlignHCenter);
  }

  copy_ = new QPushButton(QString::fromUtf8(texts::pairingCopy), this);
  copy_->setObjectName(QStringLiteral("copyPairingCodeButton"));
  close_ = new QPushButton(QString::fromUtf8(texts::pairingClose), this);
  close_->setObjectName(QStringLiteral("closePairingWindowButton"));
  // Each callback is moved into a lambda owned by its connection. Because this window is the
  // context, the lambdas stop firing once the window is deleted.
  connect(copy_, &QPushButton::clicked, this, [onCopy = std::move(onCopy)] { onCopy(); });
  connect(close_, &QPushButton::clicked, this, [onClose = std::move(onClose)] { onClose(); });

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  buttons->addWidget(copy_);
  buttons->addWidget(close_);
  layout->addLayout(buttons);
  layout->setAlignment(buttons, Qt::AlignHCenter);
  // The stretch takes the spare height of the fixed-size window below the buttons, which keeps the
  // content at the top.
  layout->addStretch(1);
}

}  // namespace tw::ui
