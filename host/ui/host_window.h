// The host's own window, for desktops that show no tray icon (and for a second start, which
// asks the running host to show it): the menu's status line and the menu's actions as buttons,
// in the menu's order and with its texts. It holds no behaviour of its own; every button
// triggers the menu's action, so the window and the tray drive the same controller.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <vector>

namespace tw::ui {

class HostWindow final : public QWidget {
 public:
  // `onClose` runs each time the user closes the window; the window is hidden, never deleted.
  explicit HostWindow(std::function<void()> onClose);

  // Mirrors the menu's actions: a disabled plain action is a status line, a separator a gap, a
  // checkable action a check box, every other action a button. The actions may be replaced by a
  // new menu's later; a menu with the same items updates the widgets in place, so the keyboard
  // focus stays where the user left it.
  void mirror(const QList<QAction*>& actions);

  // Shows the window (again), in front and active.
  void present();

  // The status lines and the buttons and check boxes in order, for tests.
  [[nodiscard]] std::vector<QLabel*> statusLines() const;
  [[nodiscard]] std::vector<QWidget*> controls() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Row {
    QPointer<QAction> action;
    QWidget* widget = nullptr;  // a QLabel, a QPushButton, a QCheckBox or a gap
  };
  enum class Kind { status, gap, check, button };
  static Kind kindOf(const QAction& action);
  void build(const QList<QAction*>& actions);
  void update(const QList<QAction*>& actions);

  std::function<void()> onClose_;
  QWidget* content_ = nullptr;
  std::vector<Kind> kinds_;
  std::vector<Row> rows_;
};

}  // namespace tw::ui
