// The read-back check in the window, against a chart service of the test's own that sends charts drawn from
// libqrencode's symbols: the line under the chart and the chart's accessible description, for each verdict.
#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "tests/support/LoopbackHttpServer.h"
#include "UiTestSupport.h"
#include "ui/ChartCheck.h"
#include "ui/DataEditor.h"
#include "ui/ImageView.h"
#include "ui/Unit1.h"

using testsupport::HttpReply;
using testsupport::HttpRequest;

namespace {

constexpr char kThin[] =
    "Scans as typed, but its modules are only 1 pixel wide: choose a larger size or a lower error correction "
    "before printing it.";

QString DescriptionOf(QWidget* widget) {
  return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Description);
}

}  // namespace

class ChartCheckTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup() { window_.reset(); }
  void verdicts_data();
  void verdicts();
  void noImageNoVerdict();
  void onlyTheLastChartsVerdictShows();
  void aLongTextIsDescribedByItsStart();

 private:
  // Types `text` and presses Generate.
  void Generate(const QString& text) {
    window_->MemoData->setPlainText(text);
    QTest::mouseClick(window_->BtnGenerate, Qt::LeftButton);
  }

  uitest::SwitchableReply reply_{[](const HttpRequest& request) { return uitest::QrChartReply(request); }};
  testsupport::LoopbackHttpServer server_{[this](const HttpRequest& request) { return reply_(request); }};
  std::unique_ptr<TForm1> window_;
};

void ChartCheckTest::init() {
  reply_.Set(nullptr);
  window_ = std::make_unique<TForm1>(server_.Url("/chart"));
  window_->show();
  QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void ChartCheckTest::verdicts_data() {
  QTest::addColumn<QString>("chart");  // what the service sends for the text "read me back"
  QTest::addColumn<QString>("verdict");
  QTest::newRow("a correct chart") << "correct" << "Scans as typed.";
  QTest::newRow("a chart with 1-pixel modules") << "thin" << kThin;
  QTest::newRow("a chart of other text") << "other" << "Scans as other text: \"read me black\"";
  QTest::newRow("a picture that is no symbol") << "no symbol" << "Does not scan: no QR Code can be read in it.";
}

void ChartCheckTest::verdicts() {
  QFETCH(QString, chart);
  QFETCH(QString, verdict);
  reply_.Set([chart](const HttpRequest& request) {
    if (chart == "correct") return uitest::QrChartReply(request, 3);
    if (chart == "thin") return uitest::QrChartReply(request, 1);
    HttpReply reply;
    reply.headers = {{"Content-Type", "image/png"}};
    reply.body = (chart == "other" ? uitest::QrPngFile("read me black", 3) : uitest::PngFile(300, 300)).toStdString();
    return reply;
  });
  Generate(QStringLiteral("read me back"));
  QVERIFY(window_->Image1->HasImage());
  QTRY_COMPARE(window_->lblReadBack->text(), verdict);
  QVERIFY(window_->lblReadBack->isVisible());
  QCOMPARE(window_->lblReadBack->textFormat(), Qt::PlainText);
  QCOMPARE(DescriptionOf(window_->Image1), "Encodes \"read me back\". " + verdict);
}

void ChartCheckTest::noImageNoVerdict() {
  QTRY_COMPARE(window_->lblReadBack->text(), QStringLiteral("Scans as typed."));
  reply_.Set([](const HttpRequest&) { return uitest::NoImageReply(); });
  uitest::SeenBox seen;
  uitest::ModalDriver driver({uitest::CloseMessageBox(seen)});
  QTest::mouseClick(window_->BtnGenerate, Qt::LeftButton);
  QVERIFY(driver.Done());
  QCOMPARE(window_->lblReadBack->text(), QString());
  QCOMPARE(DescriptionOf(window_->Image1), QStringLiteral("No chart is shown."));
}

// A chart that is replaced before its check has run never has its verdict shown under the next one.
void ChartCheckTest::onlyTheLastChartsVerdictShows() {
  QTRY_COMPARE(window_->lblReadBack->text(), QStringLiteral("Scans as typed."));
  QSignalSpy checked(window_->findChild<ui::ChartCheck*>(), &ui::ChartCheck::checked);
  reply_.Set([](const HttpRequest& request) { return uitest::QrChartReply(request, 1); });
  Generate(QStringLiteral("first"));
  reply_.Set(nullptr);
  Generate(QStringLiteral("second"));  // before the event loop has run again
  QCOMPARE(window_->lblReadBack->text(), QString());
  QVERIFY(checked.wait(10'000));
  QTest::qWait(200);
  QCOMPARE(checked.count(), 1);
  QCOMPARE(window_->lblReadBack->text(), QStringLiteral("Scans as typed."));
  QCOMPARE(DescriptionOf(window_->Image1), QStringLiteral("Encodes \"second\". Scans as typed."));
}

void ChartCheckTest::aLongTextIsDescribedByItsStart() {
  Generate(QString(150, u'a') + QStringLiteral("\nb"));
  QTRY_COMPARE(DescriptionOf(window_->Image1),
               "Encodes \"" + QString(100, u'a') + QStringLiteral("\u2026\". Scans as typed."));
  // Line breaks read as blanks.
  QCOMPARE(ui::ChartCheck::Description(true, QStringLiteral("one\r\ntwo"), QString()),
           QStringLiteral("Encodes \"one two\"."));
}

QTEST_MAIN(ChartCheckTest)
#include "ChartCheckTest.moc"
