#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "base/SaveFormat.h"

class QFileDialog;
class QWidget;

namespace ui {

// The window's save dialog (the design's SavePictureDialog1): Qt's own file dialog in save mode, with the
// filters of the five save formats after one for all of them, Qt's overwrite question on, made at its first
// use (making it takes longer than the rest of the window) and kept for the whole run, so that it opens
// with the folder, name and filter chosen last.
class SaveDialog {
 public:
  // The dialog, once made, is a child of `parent`.
  explicit SaveDialog(QWidget* parent) : parent_(parent) {}

  // The name filters, in their order (the first is index 1).
  static QStringList Filters();

  // Selects filter `index` (1-based); an index outside the list leaves the dialog as it is.
  void SetFilterIndex(int index);
  // Selects the filter and default suffix of `format`'s row (SaveFormatRows).
  void Follow(base::SaveFormat format);

  // The dialog itself, made now if it was not yet.
  QFileDialog* Dialog();
  // Runs the dialog modally: the file name chosen, or nothing when the user cancelled.
  std::optional<QString> Run();

 private:
  QWidget* parent_;
  QFileDialog* dialog_ = nullptr;
  int filterIndex_ = 1;  // what the dialog takes when it is made
  QString suffix_ = QStringLiteral("png");
};

}  // namespace ui
