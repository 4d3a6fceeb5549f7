#include "ui/ApplicationTitle.h"

#include <QFileInfo>

namespace ui {

QString ApplicationTitle(const QString& programPath) {
  QString name = QFileInfo(programPath).fileName();
  if (const qsizetype dot = name.indexOf(u'.'); dot >= 0) name.truncate(dot);
  if (name.isEmpty()) return name;
  // Linux program files are lower case, where the title wants the capital a Windows file name would carry.
  return name.left(1).toUpper() + name.mid(1).toLower();
}

}  // namespace ui
