#include "ui/ChartCheck.h"

#include <QLabel>
#include <QThreadPool>
#include <QTimer>
#include <new>
#include <utility>

#include "imaging/ReadBackChart.h"
#include "ui/ImageView.h"

namespace ui {

namespace {

constexpr qsizetype kDescribedCharacters = 100;  // of a longer text, the description gives the start

}  // namespace

ChartCheck::ChartCheck(QLabel* line, ImageView* view, QObject* parent)
    : QObject(parent), line_(line), view_(view), mailbox_(std::make_shared<Mailbox>()) {
  mailbox_->check = this;
  Show(QString());
}

ChartCheck::~ChartCheck() {
  const std::lock_guard lock(mailbox_->mutex);
  mailbox_->check = nullptr;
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
    QThreadPool::globalInstance()->start([mailbox = mailbox_, round, chart = std::move(chart), sent = std::move(sent)] {
      QString verdict;
      try {
        verdict = QString::fromStdString(imaging::ReadBackChart(chart, sent).text);
      } catch (const std::bad_alloc&) {
        // No memory to read it with: no verdict, rather than a wrong one.
      }
      // Posted while the mailbox is held, so the check cannot go in between; once posted, Qt drops the call
      // should the check go before it runs.
      const std::lock_guard lock(mailbox->mutex);
      if (ChartCheck* check = mailbox->check) {
        QMetaObject::invokeMethod(
            check,
            [check, round, verdict] {
              if (round != check->round_) return;
              check->Show(verdict);
              emit check->checked();
            },
            Qt::QueuedConnection);
      }
    });
  });
}

void ChartCheck::Show(const QString& verdict) {
  verdict_ = verdict;
  line_->setText(verdict);
  view_->setAccessibleDescription(Description(shown_, text_, verdict));
}

}  // namespace ui
