/*
 * Shows the window's modal message boxes, each titled with ApplicationTitle of the running
 * executable and showing its text as plain text. ShowMessage and ShowApplicationError both go
 * through Show. AskAboutExistingFiles builds its own box with three buttons and maps the one
 * clicked to an ExistingFiles value.
 */
#include "ui/MessageBoxes.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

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
  // Compares code units: "refused" ends in 'd', above '.', and becomes "refused."; "done." and
  // "(x)" end in '.' or ')', which are not above it, and stay as they are.
  if (!text.isEmpty() && text.back() > u'.') text += u'.';
  Show(QMessageBox::Critical, text);
}

ExistingFiles AskAboutExistingFiles(const QString& text, QWidget* parent) {
  QMessageBox box(QMessageBox::Question, ApplicationTitle(QCoreApplication::applicationFilePath()), text,
                  QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  box.setObjectName(QStringLiteral("ExistingFilesQuestion"));
  QPushButton* replace = box.addButton(QStringLiteral("Replace"), QMessageBox::DestructiveRole);
  QPushButton* skip = box.addButton(QStringLiteral("Skip"), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QMessageBox::Cancel);
  // Enter and Escape lose nothing: both cancel.
  box.setDefaultButton(cancel);
  box.setEscapeButton(cancel);
  box.exec();
  if (box.clickedButton() == replace) return ExistingFiles::Replace;
  if (box.clickedButton() == skip) return ExistingFiles::Skip;
  // Any outcome other than Replace or Skip, including Escape, counts as Cancel.
  return ExistingFiles::Cancel;
}

}  // namespace ui
