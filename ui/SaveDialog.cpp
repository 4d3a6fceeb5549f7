#include "ui/SaveDialog.h"

#include <QFileDialog>
#include <cstddef>

#include "ui/BoxRows.h"

namespace ui {

namespace {

// The first filter, which shows the files of all five formats.
constexpr char kAllSaveFormatsFilter[] = "All (*.png;*.gif;*.jpg;*.jpeg;*.bmp)";

// The dialog's filters stand in the order of the save formats, after the one for all of them.
constexpr bool FiltersFollowTheSaveFormats() {
  for (std::size_t i = 0; i < SaveFormatRows.size(); ++i) {
    if (SaveFormatRows[i].filterIndex != static_cast<int>(i) + 2) return false;
  }
  return true;
}
static_assert(FiltersFollowTheSaveFormats());

}  // namespace

QStringList SaveDialog::Filters() {
  // The dialog takes the patterns from the last parentheses and, as its details are hidden, shows what
  // stands before them: the description with its own pattern list.
  QStringList all;
  QStringList filters{QString()};
  for (const SaveFormatRow& row : SaveFormatRows) {
    const QString pattern = QStringLiteral("*.") + QString::fromLatin1(row.suffix);
    all << pattern;
    filters << QStringLiteral("%1 (%2)").arg(QString::fromLatin1(row.filter), pattern);
  }
  filters[0] = QStringLiteral("%1 (%2)").arg(QString::fromLatin1(kAllSaveFormatsFilter), all.join(u' '));
  return filters;
}

void SaveDialog::SetFilterIndex(int index) {
  const QStringList filters = Filters();
  if (index < 1 || index > filters.size()) return;
  filterIndex_ = index;
  if (dialog_ != nullptr) dialog_->selectNameFilter(filters[index - 1]);
}

void SaveDialog::Follow(base::SaveFormat format) {
  for (const SaveFormatRow& row : SaveFormatRows) {
    if (row.format != format) continue;
    SetFilterIndex(row.filterIndex);
    suffix_ = QString::fromLatin1(row.suffix);
    if (dialog_ != nullptr) dialog_->setDefaultSuffix(suffix_);
  }
}

QFileDialog* SaveDialog::Dialog() {
  if (dialog_ == nullptr) {
    dialog_ = new QFileDialog(parent_);
    dialog_->setObjectName(QStringLiteral("SavePictureDialog1"));
    dialog_->setAcceptMode(QFileDialog::AcceptSave);
    dialog_->setFileMode(QFileDialog::AnyFile);
    // Qt's own dialog behaves alike on every desktop; its overwrite question stays on.
    dialog_->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog_->setOption(QFileDialog::HideNameFilterDetails, true);
    dialog_->setNameFilters(Filters());
    SetFilterIndex(filterIndex_);
    dialog_->setDefaultSuffix(suffix_);
  }
  return dialog_;
}

std::optional<QString> SaveDialog::Run() {
  QFileDialog* dialog = Dialog();
  if (dialog->exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog->selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return files.first();
}

}  // namespace ui
