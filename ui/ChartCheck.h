#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <mutex>
#include <string>

#include "imaging/Bitmap.h"

class QLabel;

namespace ui {

class ImageView;

// The read-back check of the chart shown (imaging::ReadBackChart) and what the window makes of it: the one
// line under the chart, and the chart's accessible description, which also carries the text it encodes.
//
// The check runs on a thread of Qt's pool, started once the window's event loop is back, so that it never
// holds up the chart's first appearance nor the window's answers to the user; a verdict that comes in for a
// chart no longer shown is dropped.
class ChartCheck : public QObject {
  Q_OBJECT

 public:
  // `line` shows the verdict and `view`'s description follows; both outlive this object (the window owns
  // all three).
  ChartCheck(QLabel* line, ImageView* view, QObject* parent = nullptr);
  // A check still under way then finishes with nobody to tell.
  ~ChartCheck() override;

  // The chart now shown: `chart` (an empty bitmap when none is), the data bytes its request carried and the
  // text they came from. Forgets the check of the chart before, and empties the line until the new verdict.
  void Check(const imaging::Bitmap& chart, std::string sent, const QString& text);

  // The verdict on the chart shown; empty while none has come (or no chart is shown).
  const QString& Verdict() const noexcept { return verdict_; }

  // The chart's accessible description: what it encodes, the start of `text` when it is long, and the
  // verdict when there is one; without a chart, that none is shown.
  static QString Description(bool shown, const QString& text, const QString& verdict);

 signals:
  // The verdict on the chart shown has come and is on the line.
  void checked();

 private:
  // Where a check on the pool's thread leaves its verdict: with this object while it lives, with nobody once
  // it has gone. (Qt 6.4's QFuture::then with a context reads the context from the pool's thread without a
  // lock, and asserts on one that has gone.)
  struct Mailbox {
    std::mutex mutex;
    ChartCheck* check = nullptr;
  };

  void Show(const QString& verdict);

  QLabel* line_;
  ImageView* view_;
  QString text_;        // of the chart shown
  bool shown_ = false;  // a chart is shown
  QString verdict_;
  unsigned round_ = 0;  // counts the charts checked: a verdict of an earlier round is dropped
  std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace ui
