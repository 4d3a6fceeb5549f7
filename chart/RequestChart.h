#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/BuildSettings.h"
#include "base/MemoryStream.h"

namespace chart {

// Hands RequestChart the save-format row (0 PNG, 1 GIF, 2 JPG, 3 JPEG, 4 BMP) at the moment of the call;
// the window hands it its cbSaveFormat's current row.
using SaveFormatRow = std::function<int()>;

// The whole request address: serviceAddress, then
//   "?chs=<Width>x<Height>&cht=qr&chld=<letter>&chl=<encoded data>"   and, for GIF only, "&chof=gif".
// Text is converted with ToAnsi and encoded with EncodeQueryValue. Throws std::out_of_range when Level is not
// 0 to 3 (a programming error: the box always has one of its four rows selected).
std::string ChartRequestAddress(std::uint16_t Width, std::uint16_t Height, std::uint8_t Level,
                                std::u16string_view Text, bool Gif,
                                std::string_view serviceAddress = base::ChartServiceAddress);

// Builds the request for the current save-format row (GIF for row 1, PNG for every other row) and downloads
// the answer into Stream with DownloadToStream. Errors of the stream's writes pass through unchanged; network
// failures raise nothing. serviceAddress is the build's ChartServiceAddress; only tests give another.
void RequestChart(std::uint16_t Width, std::uint16_t Height, std::uint8_t Level, std::u16string_view Text,
                  base::MemoryStream& Stream, const SaveFormatRow& saveFormatRow,
                  std::string_view serviceAddress = base::ChartServiceAddress);

}  // namespace chart
