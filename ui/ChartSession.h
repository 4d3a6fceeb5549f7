#pragma once

#include <QImage>
#include <QString>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/AnswerFormat.h"
#include "base/BuildSettings.h"
#include "base/ErrorCorrectionLevel.h"
#include "base/SaveFormat.h"
#include "chart/DownloadToStream.h"
#include "imaging/Bitmap.h"
#include "imaging/GifImage.h"
#include "imaging/PngImage.h"
#include "ui/LocalChartService.h"

namespace ui {

class ChartServiceProcess;

// What one Generate came to.
struct GenerateResult {
  chart::DownloadResult download;  // how the (last) download ended
  bool shown = false;              // an answer was decoded and is the display picture now
  // For the message box, or empty: the image reader's text when the answer was no valid image, or the
  // sentence that says the service could not be reached (CannotReachText, and a line on starting it).
  QString error;
};

// Where a session asks for charts and how it may start a chart service of its own. The defaults are the
// program's; tests point it elsewhere and lengthen or shorten the waits.
struct ChartSessionSettings {
  explicit ChartSessionSettings(std::string address = base::ChartServiceAddress)
      : serviceAddress(std::move(address)) {}

  std::string serviceAddress;
  chart::DownloadLimits limits;  // of every chart download
  // The vantile-chartd to start when serviceAddress is one this machine can serve (LocalChartServiceAt) and
  // nothing listens there; empty: the one beside this program (ServiceProgramBesideThisProgram).
  QString serviceProgram;
  // How long a service the session started may take to send the first byte of its first answer.
  std::chrono::milliseconds serviceStartWait{2000};
};

// The window's chart work, without the window: the last PNG and GIF answers, the display picture and the
// size of the next request; Generate fetches and shows an answer, Save writes it.
//
// Everything runs on the caller's thread: Generate blocks it for the whole download.
class ChartSession {
 public:
  // serviceAddress is the chart service asked; the program always gives the build's ChartServiceAddress.
  // The download library starts setting itself up on a helper thread at once, and where the address is one
  // this machine can serve and nothing listens there, the service is started at once on a socket the session
  // binds itself (StartLocalService): both are then under way while the window is being built, and the first
  // Generate need wait for neither.
  explicit ChartSession(std::string serviceAddress = base::ChartServiceAddress);
  explicit ChartSession(ChartSessionSettings settings);
  // Stops the chart service the session started, if it did (see ChartServiceProcess).
  ~ChartSession();
  ChartSession(const ChartSession&) = delete;
  ChartSession& operator=(const ChartSession&) = delete;

  // The edge length in pixels of the next request: 300 at first. SetChartSize takes 1 to 65535 and throws
  // std::invalid_argument for any other value; a new size applies from the next Generate on.
  int ChartSize() const noexcept { return chartSize_; }
  void SetChartSize(int size);

  // Empties the display, asks the service for a chart of Text (its lines joined by CR LF) at Level as a
  // `format` answer (the caller reads it from the save-format box just before), and shows the answer when
  // one arrived, read as that kind: an answer that came
  // whole and empty shows nothing and reports nothing. A body that is no valid image of the kind asked for,
  // also one cut short, leaves the display empty and its reader's text in the result. A download that failed
  // before any byte of the body came leaves the display empty and the result's error saying why (the
  // service cannot be reached), with a second line on starting it when it refused the connection and is one
  // this machine can run.
  //
  // When that service refused the connection, nothing listens there: the session starts
  // settings.serviceProgram there (unless it did and that one still runs) and asks once more. The first
  // answer of a service the session started may take settings.serviceStartWait to begin; when it brings
  // nothing, what became of the service is the second line (and the next Generate starts one anew).
  // Everything blocks the calling thread, which must be the program's main thread (ChartServiceProcess).
  //
  // Never throws for what the service or the network does; the failure of memory while storing the answer
  // comes back as the result's error too. windowColour fills a transparent GIF without a colour table of
  // its own.
  GenerateResult Generate(const QString& Text, base::ErrorCorrectionLevel Level, base::AnswerFormat format,
                          imaging::Rgb windowColour);

  // Where the session asks for charts, and within which limits.
  const ChartSessionSettings& Settings() const noexcept { return settings_; }
  // The chart service this machine can run at the session's address, if it is one.
  const std::optional<LocalChartService>& LocalService() const noexcept { return local_; }

  // The process id of the chart service this session started and that runs now, if any.
  std::optional<qint64> StartedServicePid() const;

  // Writes what format writes (base::WrittenAs) to FileName, exactly as given. Throws base::Error with a
  // sentence for the user when there is nothing to save or the file cannot be written; the file is then as
  // it was. Saving as JPEG or BMP with nothing shown turns the display into an empty bitmap.
  void Save(const QString& FileName, base::SaveFormat format);

  // True when an image is shown (a display with an empty bitmap shows none).
  bool HasImage() const noexcept;

  // The display picture, for the view to paint: nothing, or the bitmap of the answer shown.
  const imaging::Picture& Display() const noexcept { return display_; }
  // The display as an opaque image at full size; a null image when nothing is shown.
  QImage DisplayImage() const;

  const imaging::PngImage& PngImage() const noexcept { return pngImage_; }
  const imaging::GifImage& GifImage() const noexcept { return gifImage_; }
  // The kind of the answer shown (or shown last).
  base::AnswerFormat ShownFormat() const noexcept { return shownFormat_; }
  // The text of the chart shown, and the data bytes its request carried (chart::ChartData), what it must
  // read back as; both empty when the last Generate showed nothing.
  const QString& ShownText() const noexcept { return shownText_; }
  const std::string& ShownData() const noexcept { return shownData_; }

 private:
  // Starts the local service unless there is none to start or the one started before still runs: binds its
  // address itself and hands the listening socket to settings.serviceProgram, so that requests wait in the
  // socket's queue until it serves them. True when it was started; failure says what went wrong when the
  // start was tried (the address held by another program, a program that does not run).
  bool StartLocalService(QString& failure);

  ChartSessionSettings settings_;
  std::optional<LocalChartService> local_;  // the service this machine can run at settings_.serviceAddress
  std::unique_ptr<ChartServiceProcess> startedService_;
  bool startedServiceAnswered_ = false;  // startedService_ has answered a request
  int chartSize_ = 300;
  imaging::PngImage pngImage_;
  imaging::GifImage gifImage_;
  imaging::Picture display_;
  base::AnswerFormat shownFormat_ = base::AnswerFormat::Png;  // the kind of the answer shown
  QString shownText_;
  std::string shownData_;
  std::future<bool> downloadsPrepared_;
};

}  // namespace ui
