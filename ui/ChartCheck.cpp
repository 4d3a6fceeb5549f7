#include "ui/ChartCheck.h"

#include <QFuture>
#include <QLabel>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <new>
#include <utility>

#include "imaging/ReadBackChart.h"
#include "ui/ImageView.h"

namespace ui {

namespace {

constexpr qsizetype kDescribedCharacters = 100;  // of a longer text, the description gives the start

}  // namespace

ChartCheck::ChartCheck(QLabel* line, ImageView* view, QObject* parent) : QObject(parent), line_(line), view_(view) {
  Show(QString());
}

QString ChartCheck::Description(bool shown, const QString& text, const QString& verdict) {
  if (!shown) return QStringLiteral("No chart is shown.");
  QString start = text;
  start.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\n', u' ').replace(u'\r', u' ');
  if (start.size() > kDescribedCharacters) {
    qsizetype cut = kDescribedCharacters;
    if (start[cut - 1].isHighSurrogate()) --cut;
    start = start.left(cut) + QStringLiteral("\u2026");
  }
  QString description = QStringLiteral("Encodes \"%1\".").arg(start);
  if (!verdict.isEmpty()) description += u' ' + verdict;
  return description;
}

void ChartCheck::Check(const imaging::Bitmap& chart, std::string sent, const QString& text) {
  const unsigned round = ++round_;
  shown_ = !chart.Empty();
  text_ = text;
  Show(QString());
  if (!shown_) return;
  // Queued behind what the event loop has waiting (at start-up: the window's first paint), then off its thread.
  QTimer::singleShot(0, this, [this, round, chart, sent = std::move(sent)]() mutable {
    if (round != round_) return;
    QtConcurrent::run([chart = std::move(chart), sent = std::move(sent)] {
      try {
        return QString::fromStdString(imaging::ReadBackChart(chart, sent).text);
      } catch (const std::bad_alloc&) {
        return QString();  // no memory to read it with: no verdict, rather than a wrong one
      }
    }).then(this, [this, round](const QString& verdict) {
      if (round != round_) return;
      Show(verdict);
      emit checked();
    });
  });
}

void ChartCheck::Show(const QString& verdict) {
  verdict_ = verdict;
  line_->setText(verdict);
  view_->setAccessibleDescription(Description(shown_, text_, verdict));
}

}  // namespace ui
