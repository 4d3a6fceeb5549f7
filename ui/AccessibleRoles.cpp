#include "ui/AccessibleRoles.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFrame>
#include <QLabel>

#include "ui/ImageView.h"
#include "ui/Unit1.h"

namespace ui {

namespace {

// The mail line: a link whose press is what a click on it does.
class AccessibleMailLine : public QAccessibleWidget {
 public:
  explicit AccessibleMailLine(QWidget* line) : QAccessibleWidget(line, QAccessible::Link) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) return static_cast<const QLabel*>(widget())->text();
    return QAccessibleWidget::text(kind);
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& action) override {
    if (action != pressAction()) return;
    if (auto* form = qobject_cast<TForm1*>(widget()->window())) form->pnlBottomClick();
  }
};

QAccessibleInterface* AccessibleRoleOf(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return nullptr;
  if (qobject_cast<TForm1*>(widget) != nullptr) return new QAccessibleWidget(widget, QAccessible::Window);
  if (qobject_cast<ImageView*>(widget) != nullptr) return new QAccessibleWidget(widget, QAccessible::Graphic);
  if (qobject_cast<QLabel*>(widget) != nullptr && widget->objectName() == QLatin1String("pnlBottom")) {
    return new AccessibleMailLine(widget);
  }
  // Qt calls a QFrame a frame, as it calls a window: a screen reader would find three windows in one.
  if (widget->metaObject() == &QFrame::staticMetaObject &&
      (widget->objectName() == QLatin1String("pnlMain") || widget->objectName() == QLatin1String("pnlImage"))) {
    return new QAccessibleWidget(widget, QAccessible::Pane);
  }
  return nullptr;
}

}  // namespace

void InstallAccessibleRoles() {
  static const bool installed = [] {
    QAccessible::installFactory(AccessibleRoleOf);
    return true;
  }();
  (void)installed;
}

}  // namespace ui
