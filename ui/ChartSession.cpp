#include "ui/ChartSession.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/MemoryStream.h"
#include "chart/RequestChart.h"
#include "imaging/SaveImageAs.h"
#include "imaging/ShowAnswer.h"
#include "ui/ChartServiceProcess.h"
#include "ui/ChartServiceText.h"
#include "ui/ListeningSocket.h"

namespace ui {

namespace {

QImage OpaqueImage(const imaging::Bitmap& bitmap) {
  if (bitmap.Empty()) return {};
  QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
  if (image.isNull()) return {};  // no memory for it: show nothing rather than crash
  // RGB32 rows are 0xFFRRGGBB words, as OpaquePixels writes them.
  imaging::OpaquePixels(bitmap, reinterpret_cast<std::uint32_t*>(image.bits()),
                        static_cast<std::size_t>(image.bytesPerLine()) / sizeof(std::uint32_t));
  return image;
}

}  // namespace

ChartSession::ChartSession(std::string serviceAddress)
    : ChartSession(ChartSessionSettings(std::move(serviceAddress))) {}

ChartSession::ChartSession(ChartSessionSettings settings)
    : settings_(std::move(settings)),
      local_(LocalChartServiceAt(QString::fromStdString(settings_.serviceAddress))) {
  if (settings_.serviceProgram.isEmpty()) settings_.serviceProgram = ServiceProgramBesideThisProgram();
  // Where something holds the address already, the first request finds out what it is.
  QString notStarted;
  StartLocalService(notStarted);
  try {
    downloadsPrepared_ = std::async(std::launch::async, chart::PrepareDownloads);
  } catch (const std::system_error&) {
    // No thread to spare: the first download sets the library up itself.
  }
}

ChartSession::~ChartSession() {
  if (downloadsPrepared_.valid()) downloadsPrepared_.wait();
}

void ChartSession::SetChartSize(int size) {
  if (size < 1 || size > 65535) {
    throw std::invalid_argument("a chart size is 1 to 65535 pixels, not " + std::to_string(size));
  }
  chartSize_ = size;
}

GenerateResult ChartSession::Generate(const QString& Text, base::ErrorCorrectionLevel Level, base::AnswerFormat format,
                                      imaging::Rgb windowColour) {
  imaging::ClearDisplay(display_);
  shownText_.clear();
  shownData_.clear();
  GenerateResult result;
  base::MemoryStream Stream;
  try {
    const std::u16string_view text(reinterpret_cast<const char16_t*>(Text.utf16()),
                                   static_cast<std::size_t>(Text.size()));
    const auto size = static_cast<std::uint16_t>(chartSize_);
    QString startFailure;
    for (bool retried = false;; retried = true) {
      // A service just started has its own wait for its first answer, which takes it as long as it needs
      // to come up, and no longer: one that never answers is not waited for as long as a busy one.
      const bool firstOfAStart = startedService_ && !startedServiceAnswered_;
      chart::DownloadLimits limits = settings_.limits;
      if (firstOfAStart) limits.stallTimeout = std::min(limits.stallTimeout, settings_.serviceStartWait);
      result.download = chart::RequestChart(size, size, Level, text, Stream, format, settings_.serviceAddress, limits);
      if (Stream.Size() > 0 || result.download.complete) {
        startedServiceAnswered_ = startedServiceAnswered_ || firstOfAStart;
        break;
      }
      if (firstOfAStart) {
        startFailure = startedService_->WhyNoAnswer(settings_.serviceStartWait);
        startedService_.reset();
        break;
      }
      if (retried || !result.download.refused || !StartLocalService(startFailure)) break;
    }
    if (Stream.Size() > 0) {
      // Also a body cut short: its reader says what is wrong with it.
      imaging::ShowAnswer(Stream, format, pngImage_, gifImage_, display_, windowColour);
      shownFormat_ = format;
      shownText_ = Text;
      shownData_ = chart::ChartData(text);
      result.shown = true;
    } else if (!result.download.complete) {
      result.error =
          UnreachableText(QString::fromStdString(settings_.serviceAddress), result.download, local_, startFailure);
    }
  } catch (const std::exception& error) {
    display_.Clear();
    result.error = QString::fromUtf8(error.what());
  }
  return result;
}

bool ChartSession::StartLocalService(QString& failure) {
  if (!local_ || (startedService_ && startedService_->Running())) return false;
  startedService_.reset();
  startedServiceAnswered_ = false;
  // No program to start: the message says how to start the service instead.
  if (!QFileInfo(settings_.serviceProgram).isFile()) return false;
  QString why;
  const std::optional<ListeningSocket> socket = ListeningSocket::Open(local_->listen, why);
  if (!socket) {
    failure = QStringLiteral("%1 was not started: %2").arg(settings_.serviceProgram, why);
    return false;
  }
  // The service holds the socket from here on; the session's copy goes with `socket`.
  startedService_ = ChartServiceProcess::Start(settings_.serviceProgram, *socket, failure);
  return startedService_ != nullptr;
}

std::optional<qint64> ChartSession::StartedServicePid() const {
  if (!startedService_ || !startedService_->Running()) return std::nullopt;
  return startedService_->Pid();
}

void ChartSession::Save(const QString& FileName, base::SaveFormat format) {
  const std::filesystem::path path(QFile::encodeName(FileName).toStdString());
  imaging::SaveImageAs(path, format, pngImage_, gifImage_, display_);
}

bool ChartSession::HasImage() const noexcept {
  const imaging::Bitmap* bitmap = display_.Get();
  return bitmap != nullptr && !bitmap->Empty();
}

QImage ChartSession::DisplayImage() const {
  const imaging::Bitmap* bitmap = display_.Get();
  return bitmap != nullptr ? OpaqueImage(*bitmap) : QImage();
}

}  // namespace ui
