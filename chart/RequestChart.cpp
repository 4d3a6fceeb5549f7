/*
 * Builds the chart service's request address from size, level, text and format, and fetches it
 * with DownloadToStream. ChartData gives the bytes that request carries, for checking what a chart
 * reads back as.
 */
#include "chart/RequestChart.h"

#include <stdexcept>

#include "chart/EncodeQueryValue.h"
#include "chart/ErrorCorrectionLevels.h"
#include "chart/ToAnsi.h"

namespace chart {

std::string ChartRequestAddress(std::uint16_t Width, std::uint16_t Height, base::ErrorCorrectionLevel Level,
                                std::u16string_view Text, base::AnswerFormat format,
                                std::string_view serviceAddress) {
  // The level indexes ErrorCorrectionLevels; without the check, a value cast from outside 0 to 3
  // would read past the array.
  const auto level = static_cast<std::size_t>(Level);
  if (level >= ErrorCorrectionLevels.size()) {
    throw std::out_of_range("error-correction level " + std::to_string(level) + " is not one of the " +
                            std::to_string(ErrorCorrectionLevels.size()) + " levels");
  }
  // The query templates are "?chs=%dx%d&cht=qr&chld=%s&chl=%s" for PNG and the same with "&chof=gif"
  // appended for GIF; they are put together piece by piece so the data may be of any length.
  std::string address(serviceAddress);
  address += "?chs=";
  address += std::to_string(Width);
  address += 'x';
  address += std::to_string(Height);
  address += "&cht=qr&chld=";
  address += ErrorCorrectionLevels[level];
  address += "&chl=";
  // For example, 300 x 300 at level L with the text "a b" gives
  // serviceAddress?chs=300x300&cht=qr&chld=L&chl=a+b.
  address += EncodeQueryValue(ToAnsi(Text));
  if (format == base::AnswerFormat::Gif) {
    address += "&chof=gif";
  }
  return address;
}

std::string ChartData(std::u16string_view Text) {
  std::string data = ToAnsi(Text);
  // The text is cut at the same zero byte where EncodeQueryValue stops, so the result matches the
  // chl bytes the request sent.
  if (const std::size_t zero = data.find('\0'); zero != std::string::npos) data.resize(zero);
  return data;
}

DownloadResult RequestChart(std::uint16_t Width, std::uint16_t Height, base::ErrorCorrectionLevel Level,
                            std::u16string_view Text, base::MemoryStream& Stream, base::AnswerFormat format,
                            std::string_view serviceAddress, const DownloadLimits& limits) {
  return DownloadToStream(ChartRequestAddress(Width, Height, Level, Text, format, serviceAddress), Stream, limits);
}

}  // namespace chart
