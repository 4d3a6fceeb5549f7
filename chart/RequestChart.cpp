#include "chart/RequestChart.h"

#include <stdexcept>

#include "chart/DownloadToStream.h"
#include "chart/EncodeQueryValue.h"
#include "chart/ErrorCorrectionLevels.h"
#include "chart/ToAnsi.h"

namespace chart {

namespace {

constexpr int kGifRow = 1;

}  // namespace

std::string ChartRequestAddress(std::uint16_t Width, std::uint16_t Height, std::uint8_t Level,
                                std::u16string_view Text, bool Gif, std::string_view serviceAddress) {
  if (Level >= ErrorCorrectionLevels.size()) {
    throw std::out_of_range("error-correction row " + std::to_string(Level) + " is not one of the " +
                            std::to_string(ErrorCorrectionLevels.size()) + " rows");
  }
  // The query templates are "?chs=%dx%d&cht=qr&chld=%s&chl=%s" for PNG and the same with "&chof=gif"
  // appended for GIF; they are put together piece by piece so the data may be of any length.
  std::string address(serviceAddress);
  address += "?chs=";
  address += std::to_string(Width);
  address += 'x';
  address += std::to_string(Height);
  address += "&cht=qr&chld=";
  address += ErrorCorrectionLevels[Level];
  address += "&chl=";
  address += EncodeQueryValue(ToAnsi(Text));
  if (Gif) {
    address += "&chof=gif";
  }
  return address;
}

void RequestChart(std::uint16_t Width, std::uint16_t Height, std::uint8_t Level, std::u16string_view Text,
                  base::MemoryStream& Stream, const SaveFormatRow& saveFormatRow,
                  std::string_view serviceAddress) {
  // Read now, not remembered: the user may have picked another format since the last request.
  const bool gif = saveFormatRow && saveFormatRow() == kGifRow;
  DownloadToStream(ChartRequestAddress(Width, Height, Level, Text, gif, serviceAddress), Stream);
}

}  // namespace chart
