#include "UiTestSupport.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <cstring>

#include "base/BuildSettings.h"

#include "tests/support/QrChart.h"

namespace uitest {

ModalDriver::ModalDriver(QList<Step> steps) : steps_(std::move(steps)) {
  timer_.setInterval(10);
  connect(&timer_, &QTimer::timeout, this, &ModalDriver::Poll);
  timer_.start();
}

void ModalDriver::Poll() {
  if (steps_.isEmpty()) {
    timer_.stop();
    return;
  }
  if (--ticksLeft_ <= 0) {
    // Given up: close what is open, so that the test fails instead of waiting for ever.
    timer_.stop();
    for (int open = 0; open < 10; ++open) {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) break;
      dialog->done(QDialog::Rejected);
    }
    return;
  }
  QWidget* modal = QApplication::activeModalWidget();
  if (modal != nullptr && modal->isVisible() && steps_.front()(modal)) steps_.removeFirst();
}

ModalDriver::Step CloseMessageBox(SeenBox& seen) {
  return [&seen](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) return false;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.buttons = static_cast<int>(box->standardButtons());
    seen.format = box->textFormat();
    seen.waitCursor = QApplication::overrideCursor() != nullptr;
    QAbstractButton* button = box->button(QMessageBox::Ok);
    if (button == nullptr) button = box->button(QMessageBox::No);
    if (button != nullptr) QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
    return true;
  };
}

ModalDriver::Step ChooseFile(const QString& path) {
  return [path](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr) return false;
    // Typed into the name field: selectFile would leave the field alone while it has the focus.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name == nullptr) return false;
    name->setText(path);
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    return true;
  };
}

ModalDriver::Step CancelDialog() {
  return [](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr) return false;
    QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
    return true;
  };
}

bool DefaultHomePage() { return std::strcmp(base::HomePageAddress, "https://halvane.example/vantile") == 0; }

bool DefaultContact() { return std::strcmp(base::ContactAddress, "contact@halvane.example") == 0; }

void PickRow(QComboBox* box, int row) {
  box->showPopup();
  QAbstractItemView* list = box->view();
  list->setCurrentIndex(box->model()->index(row, box->modelColumn()));
  QTest::keyClick(list, Qt::Key_Return);
}

QByteArray PngFile(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width / 2; ++x) image.setPixel(x, y, qRgb(0, 0, 0));
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

QByteArray TinyGifFile() {
  static const char bytes[] =
      "GIF87a"
      "\x01\x00\x01\x00\x80\x00\x00"        // 1 x 1 screen, a global table of 2 colours
      "\xff\xff\xff\x00\x00\x00"            // white, black
      "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00"  // one frame over the whole screen
      "\x02\x02\x44\x01\x00"                // LZW: clear, index 0, end
      "\x3b";
  return QByteArray(bytes, sizeof bytes - 1);
}

testsupport::HttpReply ImageReply(const testsupport::HttpRequest& request, int pngSize) {
  const bool gif = request.target.ends_with("&chof=gif");
  testsupport::HttpReply reply;
  reply.headers = {{"Content-Type", gif ? "image/gif" : "image/png"}};
  reply.body = (gif ? TinyGifFile() : PngFile(pngSize, pngSize)).toStdString();
  return reply;
}

void SwitchableReply::Set(Handler reply) {
  const std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

testsupport::HttpReply SwitchableReply::operator()(const testsupport::HttpRequest& request) {
  const std::lock_guard lock(mutex_);
  return reply_ ? reply_(request) : fallback_(request);
}

testsupport::HttpReply NoImageReply() {
  testsupport::HttpReply reply;
  reply.body = "not an image";
  return reply;
}

QByteArray QrPngFile(std::string_view data, int modulePixels, int margin) {
  const testsupport::GreyChart chart = testsupport::QrChart(data, modulePixels, margin);
  QImage image(chart.pixels.data(), chart.width, chart.height, chart.width, QImage::Format_Grayscale8);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.convertToFormat(QImage::Format_Mono).save(&buffer, "PNG");
  return bytes;
}

testsupport::HttpReply QrChartReply(const testsupport::HttpRequest& request, int modulePixels) {
  const QUrlQuery query(QUrl(QString::fromStdString(request.target)).query(QUrl::FullyEncoded));
  // A form's "+" is a blank, which QUrlQuery leaves as it is.
  QByteArray chl = query.queryItemValue(QStringLiteral("chl"), QUrl::FullyEncoded).toLatin1();
  chl.replace('+', ' ');
  testsupport::HttpReply reply;
  reply.headers = {{"Content-Type", "image/png"}};
  reply.body = QrPngFile(QByteArray::fromPercentEncoding(chl).toStdString(), modulePixels).toStdString();
  return reply;
}

QStringList TargetsSince(const testsupport::LoopbackHttpServer& server, std::size_t first) {
  QStringList targets;
  const std::vector<testsupport::HttpRequest> requests = server.Requests();
  for (std::size_t i = first; i < requests.size(); ++i) targets << QString::fromStdString(requests[i].target);
  return targets;
}

QImage ReadImage(const QByteArray& file, QByteArray* format) {
  QBuffer buffer;
  buffer.setData(file);
  QImageReader reader(&buffer);
  if (format != nullptr) *format = reader.format();
  return reader.read();
}

std::optional<QString> DecodeQr(const QImage& image) {
  const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
  const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                              static_cast<int>(grey.bytesPerLine()));
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  const ZXing::Result result = ZXing::ReadBarcode(view, hints);
  if (!result.isValid()) return std::nullopt;
  return QString::fromStdString(result.text());
}

QStringList TextsNotWhole(QWidget* root, QWidget* panel) {
  QStringList problems;
  QList<QLabel*> labels = root->findChildren<QLabel*>();
  if (auto* self = qobject_cast<QLabel*>(root)) labels << self;
  for (QLabel* label : labels) {
    if (!label->isVisible()) continue;
    const QFontMetrics metrics(label->font());
    const QRect room = label->contentsRect();
    if (label->wordWrap() ? label->heightForWidth(label->width()) > label->height()
                          : metrics.horizontalAdvance(label->text()) > room.width() || metrics.height() > room.height()) {
      problems << label->objectName() + " clips its text";
    }
  }
  for (QPushButton* button : root->findChildren<QPushButton*>()) {
    if (button->isVisible() && button->fontMetrics().horizontalAdvance(button->text()) + 8 > button->width()) {
      problems << button->objectName() + " clips its text";
    }
  }
  for (QComboBox* box : root->findChildren<QComboBox*>()) {
    QStyleOptionComboBox option;
    option.initFrom(box);
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    for (int i = 0; i < box->count(); ++i) {
      if (box->fontMetrics().horizontalAdvance(box->itemText(i)) > field.width()) {
        problems << box->objectName() + " clips \"" + box->itemText(i) + '"';
      }
    }
    if (box->fontMetrics().height() > field.height()) problems << box->objectName() + " is lower than its text";
  }
  const QList<QWidget*> controls = panel->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  for (QWidget* a : controls) {
    if (!a->isVisible()) continue;
    if (!panel->contentsRect().contains(a->geometry())) problems << a->objectName() + " reaches out of its panel";
    for (QWidget* b : controls) {
      if (a < b && b->isVisible() && a->geometry().intersects(b->geometry())) {
        problems << a->objectName() + " overlaps " + b->objectName();
      }
    }
  }
  return problems;
}

UrlRecorder::UrlRecorder(const QString& scheme) : scheme_(scheme) {
  QDesktopServices::setUrlHandler(scheme_, this, "Open");
}

UrlRecorder::~UrlRecorder() { QDesktopServices::unsetUrlHandler(scheme_); }

}  // namespace uitest
