#include "ui/MessageBoxes.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "ui/ApplicationTitle.h"

namespace ui {

namespace {

void Show(QMessageBox::Icon icon, const QString& text) {
  QMessageBox box(icon, ApplicationTitle(QCoreApplication::applicationFilePath()), text, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

void ShowMessage(const QString& text) { Show(QMessageBox::NoIcon, text); }

void ShowApplicationError(const std::exception& error) {
  QString text = QString::fromUtf8(error.what());
  if (!text.isEmpty() && text.back() > u'.') text += u'.';
  Show(QMessageBox::Critical, text);
}

}  // namespace ui
