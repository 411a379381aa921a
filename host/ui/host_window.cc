/*
 * Turns a menu's action list into a column of widgets and keeps it in step with that menu. mirror
 * classifies each action. When the sequence of kinds equals the last one, update only rewrites
 * texts and states. Otherwise build throws the old column away and creates a new one. Each row
 * pairs its widget with a QPointer to its action, so a click triggers the action current at that
 * moment, or nothing once it is deleted. closeEvent hides the window and reports to onClose_.
 */
#include "host/ui/host_window.h"

#include <QCloseEvent>
#include <QFrame>
#include <QVBoxLayout>

#include "host/ui/tray_icon.h"
#include "host/ui/ui_texts.h"

namespace tw::ui {

HostWindow::HostWindow(std::function<void()> onClose) : onClose_(std::move(onClose)) {
  setObjectName(QStringLiteral("hostWindow"));
  setWindowTitle(QString::fromUtf8(texts::productName));
  setWindowIcon(hostIcon());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 16, 20, 16);
  setMinimumWidth(340);
}

HostWindow::Kind HostWindow::kindOf(const QAction& action) {
  // The order of tests matters. A separator is a gap whatever its flags, and a disabled checkable
  // action still becomes a check box, not a status line.
  if (action.isSeparator()) return Kind::gap;
  if (action.isCheckable()) return Kind::check;
  if (!action.isEnabled()) return Kind::status;
  return Kind::button;
}

void HostWindow::mirror(const QList<QAction*>& actions) {
  std::vector<Kind> kinds;
  for (const QAction* action : actions) kinds.push_back(kindOf(*action));
  // For example, [status, gap, button, button] twice in a row only updates. Adding or removing an
  // item, or making one checkable, rebuilds.
  if (kinds == kinds_) {
    update(actions);
  } else {
    kinds_ = std::move(kinds);
    build(actions);
  }
}

void HostWindow::build(const QList<QAction*>& actions) {
  // The old widgets may be the sender of the click being handled right now.
  if (content_ != nullptr) content_->deleteLater();
  // A fresh container per build lets the whole old column go in one deleteLater. Its connections,
  // which use content_ as context, go with it.
  content_ = new QWidget(this);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  // The row index is captured as rows_.size() before push_back, so each lambda's index equals the
  // position of its own row.
  rows_.clear();
  for (QAction* action : actions) {
    QWidget* widget = nullptr;
    switch (kindOf(*action)) {
      case Kind::status: {
        auto* line = new QLabel(content_);
        QFont bold = line->font();
        bold.setBold(true);
        line->setFont(bold);
        line->setWordWrap(true);
        widget = line;
        break;
      }
      case Kind::gap: {
        auto* rule = new QFrame(content_);
        rule->setFrameShape(QFrame::HLine);
        rule->setFrameShadow(QFrame::Sunken);
        widget = rule;
        break;
      }
      case Kind::check: {
        auto* box = new QCheckBox(content_);
        QObject::connect(box, &QCheckBox::clicked, content_, [this, index = rows_.size()] {
          // The QPointer reads null once the action is deleted, and then the click does nothing.
          if (QAction* current = rows_[index].action) current->trigger();
        });
        widget = box;
        break;
      }
      case Kind::button: {
        auto* button = new QPushButton(content_);
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, content_, [this, index = rows_.size()] {
          if (QAction* current = rows_[index].action) current->trigger();
        });
        widget = button;
        break;
      }
    }
    column->addWidget(widget);
    rows_.push_back({action, widget});
  }
  // layout() is the QVBoxLayout made in the constructor.
  static_cast<QVBoxLayout*>(layout())->addWidget(content_);
  // build only creates widgets; update fills in their texts, check states and enabled states.
  update(actions);
  // The keyboard starts on the first action, as in the menu.
  for (const Row& row : rows_) {
    // Labels and rules have no focus by default, so focus lands on the first button or check box.
    if (row.widget->focusPolicy() != Qt::NoFocus) {
      row.widget->setFocus();
      break;
    }
  }
}

void HostWindow::update(const QList<QAction*>& actions) {
  for (std::size_t index = 0; index < rows_.size(); ++index) {
    Row& row = rows_[index];
    // actions has one entry per row here, because mirror only calls update when the kinds matched,
    // and build made one row per action.
    QAction* action = actions[static_cast<int>(index)];
    row.action = action;
    // Gap rows match none of these casts and are left as they are.
    if (auto* line = qobject_cast<QLabel*>(row.widget)) {
      line->setText(action->text());
    } else if (auto* box = qobject_cast<QCheckBox*>(row.widget)) {
      box->setText(action->text());
      box->setChecked(action->isChecked());
    } else if (auto* button = qobject_cast<QPushButton*>(row.widget)) {
      button->setText(action->text());
      button->setEnabled(action->isEnabled());
    }
  }
}

void HostWindow::present() {
  show();
  // Clears the minimized flag while keeping any other state, so a minimized window comes back.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  raise();
  activateWindow();
}

std::vector<QLabel*> HostWindow::statusLines() const {
  std::vector<QLabel*> lines;
  for (const Row& row : rows_) {
    if (auto* line = qobject_cast<QLabel*>(row.widget)) lines.push_back(line);
  }
  return lines;
}

std::vector<QWidget*> HostWindow::controls() const {
  std::vector<QWidget*> widgets;
  for (const Row& row : rows_) {
    // QAbstractButton covers both the push buttons and the check boxes.
    if (qobject_cast<QAbstractButton*>(row.widget) != nullptr) widgets.push_back(row.widget);
  }
  return widgets;
}

void HostWindow::closeEvent(QCloseEvent* event) {
  // Closing only hides: the host goes on serving tablets, and a second start brings it back.
  event->accept();
  if (onClose_) onClose_();
}

}  // namespace tw::ui
