#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "base/AnswerFormat.h"
#include "base/BuildSettings.h"
#include "base/ErrorCorrectionLevel.h"
#include "base/SaveFormat.h"
#include "chart/DownloadToStream.h"
#include "imaging/Bitmap.h"
#include "imaging/GifImage.h"
#include "imaging/PngImage.h"

namespace ui {

// What one Generate came to.
struct GenerateResult {
  chart::DownloadResult download;  // how the download ended: the window says nothing of a network failure
  bool shown = false;              // an answer was decoded and is the display picture now
  QString error;                   // the image reader's text when the answer was no valid image, else empty
};

// The chart as it leaves the window, by the clipboard or a drag: both at the size the service sent, both
// empty when no image is shown.
struct ShownChart {
  QByteArray png;  // a PNG file: the PNG answer as the PNG holder writes it, or the shown GIF answer's bitmap
  QImage image;    // the shown bitmap, opaque
};

// The window's chart work, without the window: the last PNG and GIF answers, the display picture and the
// size of the next request; Generate fetches and shows an answer, Save writes it, ShownChart hands it on.
//
// Everything runs on the caller's thread: Generate blocks it for the whole download.
class ChartSession {
 public:
  // The save format that the user has chosen, read at the moment of every request; nothing (no choice)
  // fetches a PNG, as every format but GIF does.
  using CurrentSaveFormat = std::function<std::optional<base::SaveFormat>()>;

  // serviceAddress is the chart service asked; the program always gives the build's ChartServiceAddress.
  // The download library starts setting itself up on a helper thread at once, so that the first Generate
  // (at start-up, while the window is still being built) need not wait for it.
  explicit ChartSession(CurrentSaveFormat saveFormat, std::string serviceAddress = base::ChartServiceAddress);
  ~ChartSession();
  ChartSession(const ChartSession&) = delete;
  ChartSession& operator=(const ChartSession&) = delete;

  // The edge length in pixels of the next request: 300 at first. SetChartSize takes 1 to 65535 and throws
  // std::invalid_argument for any other value; a new size applies from the next Generate on.
  int ChartSize() const noexcept { return chartSize_; }
  void SetChartSize(int size);

  // Empties the display, asks the service for a chart of Text (its lines joined by CR LF) at Level in the
  // format that the current save format fetches, and shows the answer when one arrived: an empty answer
  // shows nothing and reports nothing. A body that is no valid image of the kind asked for leaves the display
  // empty and its reader's text in the result. Never throws for what the service or the network does; the
  // failure of memory while storing the answer comes back as the result's error too. windowColour fills a
  // transparent GIF without a colour table of its own.
  GenerateResult Generate(const QString& Text, base::ErrorCorrectionLevel Level, imaging::Rgb windowColour);

  // Writes what format writes (base::SaveFormats) to FileName, exactly as given. Throws base::Error with a
  // sentence for the user when there is nothing to save or the file cannot be written; the file is then as
  // it was. Saving as JPEG or BMP with nothing shown turns the display into an empty bitmap.
  void Save(const QString& FileName, base::SaveFormat format);

  // The chart shown now, ready for the clipboard or a drag; empty parts when nothing is shown.
  ShownChart Shown() const;
  // True when an image is shown (a display with an empty bitmap shows none).
  bool HasImage() const noexcept;

  // The display picture, for the view to paint: nothing, or the bitmap of the answer shown.
  const imaging::Picture& Display() const noexcept { return display_; }
  // The display as an opaque image at full size; a null image when nothing is shown.
  QImage DisplayImage() const;

  const imaging::PngImage& PngImage() const noexcept { return pngImage_; }
  const imaging::GifImage& GifImage() const noexcept { return gifImage_; }

 private:
  CurrentSaveFormat saveFormat_;
  std::string serviceAddress_;
  int chartSize_ = 300;
  imaging::PngImage pngImage_;
  imaging::GifImage gifImage_;
  imaging::Picture display_;
  base::AnswerFormat shownFormat_ = base::AnswerFormat::Png;  // the kind of the answer shown
  std::future<bool> downloadsPrepared_;
};

}  // namespace ui
