// The tray's alerts: a message, an explanation, an optional accessory (a list or a text field)
// and buttons in exactly the order given. Qt's message box sorts its buttons by role and the
// desktop's layout and has no accessory view, so the tray draws its own.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <vector>

namespace tw::ui {

enum class AlertStyle { informational, warning, critical };

struct AlertSpec {
  AlertStyle style = AlertStyle::informational;
  QString message;
  QString informative;
  QStringList buttons;  // the first is the default button
};

// Application-modal once shown; finished() reports the answer, read it with chosenButton().
class AlertDialog final : public QDialog {
 public:
  // The dialog takes `accessory` (may be null) as its child.
  explicit AlertDialog(const AlertSpec& spec, QWidget* accessory = nullptr);

  // Index of the button that ended the dialog; -1 when it was closed or escaped instead.
  [[nodiscard]] int chosenButton() const { return chosen_; }
  [[nodiscard]] QPushButton* button(int index) const { return buttons_.at(index); }
  [[nodiscard]] int buttonCount() const { return static_cast<int>(buttons_.size()); }
  [[nodiscard]] QLabel* messageLabel() const { return message_; }
  [[nodiscard]] QLabel* informativeLabel() const { return informative_; }
  [[nodiscard]] AlertStyle alertStyle() const { return style_; }

 private:
  AlertStyle style_;
  QLabel* message_ = nullptr;
  QLabel* informative_ = nullptr;
  std::vector<QPushButton*> buttons_;
  int chosen_ = -1;
};

}  // namespace tw::ui
