/*
 * Builds the alert: the icon sits on the left, and the bold message, informative text and optional
 * accessory are stacked to its right. Below them, the buttons are aligned right in spec order.
 * Each button stores its index in chosen_ before accepting, so handlers of finished() read the
 * answer. Closing or escaping leaves chosen_ at -1. The layout fixes the dialog to its contents'
 * size.
 */
#include "host/ui/alert_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

#include "host/ui/tray_icon.h"
#include "host/ui/ui_texts.h"

namespace tw::ui {
namespace {

// informational, and any value not listed, falls through to the information icon.
QStyle::StandardPixmap pixmapFor(AlertStyle style) {
  switch (style) {
    case AlertStyle::warning:
      return QStyle::SP_MessageBoxWarning;
    case AlertStyle::critical:
      return QStyle::SP_MessageBoxCritical;
    case AlertStyle::informational:
      break;
  }
  return QStyle::SP_MessageBoxInformation;
}

}  // namespace

AlertDialog::AlertDialog(const AlertSpec& spec, QWidget* accessory) : style_(spec.style) {
  setWindowTitle(QString::fromUtf8(texts::productName));
  setWindowIcon(hostIcon());
  setWindowModality(Qt::ApplicationModal);

  auto* icon = new QLabel(this);
  // The icon size comes from the current style, so the icon matches Qt's own message boxes.
  const int iconSide = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  icon->setPixmap(style()->standardIcon(pixmapFor(spec.style), nullptr, this).pixmap(iconSide));
  icon->setAlignment(Qt::AlignTop);

  message_ = new QLabel(spec.message, this);
  message_->setObjectName(QStringLiteral("alertMessage"));
  QFont bold = message_->font();
  bold.setBold(true);
  message_->setFont(bold);
  message_->setWordWrap(true);
  // The message is plain text as well, so a stray '<' is shown as written.
  message_->setTextFormat(Qt::PlainText);

  informative_ = new QLabel(spec.informative, this);
  informative_->setObjectName(QStringLiteral("alertInformative"));
  informative_->setWordWrap(true);
  // Device names and error descriptions come from outside; never read them as markup.
  informative_->setTextFormat(Qt::PlainText);
  // Without this minimum width, word wrap could squeeze the text into a narrow column.
  informative_->setMinimumWidth(320);
  informative_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* text = new QVBoxLayout;
  text->setSpacing(8);
  text->addWidget(message_);
  text->addWidget(informative_);
  if (accessory != nullptr) {
    // Reparenting makes the dialog delete the accessory along with itself.
    accessory->setParent(this);
    text->addWidget(accessory);
  }

  auto* body = new QHBoxLayout;
  body->setSpacing(16);
  body->addWidget(icon, 0, Qt::AlignTop);
  body->addLayout(text, 1);

  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  // The stretch pushes every button to the right end of the row.
  row->addStretch(1);
  for (int index = 0; index < spec.buttons.size(); ++index) {
    auto* button = new QPushButton(spec.buttons.at(index), this);
    button->setObjectName(QStringLiteral("alertButton%1").arg(index));
    // With auto-default off, focus never moves the default: Enter always presses button 0.
    button->setAutoDefault(false);
    button->setDefault(index == 0);
    // index is captured by value, so each button reports its own position. chosen_ is set before
    // accept, so finished() already sees it.
    connect(button, &QPushButton::clicked, this, [this, index] {
      chosen_ = index;
      accept();
    });
    buttons_.push_back(button);
    row->addWidget(button);
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 16);
  layout->setSpacing(16);
  layout->addLayout(body);
  layout->addLayout(row);
  // The dialog takes its layout's size hint and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace tw::ui
