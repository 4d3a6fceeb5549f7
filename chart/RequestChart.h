#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/AnswerFormat.h"
#include "base/BuildSettings.h"
#include "base/ErrorCorrectionLevel.h"
#include "base/MemoryStream.h"
#include "chart/DownloadToStream.h"

namespace chart {

// The most text a chart is made of, in UTF-16 units with every line break as two (CR LF, as the request
// sends it): the editor's limit, and a list row's in a run of many charts.
inline constexpr std::size_t kMaxTextLength = 2000;

// The whole request address: serviceAddress, then
//   "?chs=<Width>x<Height>&cht=qr&chld=<letter>&chl=<encoded data>"   and, for a GIF only, "&chof=gif".
// Text is converted with ToAnsi and encoded with EncodeQueryValue. Throws std::out_of_range when Level is not
// one of the four levels (a value made by a cast: a programming error).
std::string ChartRequestAddress(std::uint16_t Width, std::uint16_t Height, base::ErrorCorrectionLevel Level,
                                std::u16string_view Text, base::AnswerFormat format,
                                std::string_view serviceAddress = base::ChartServiceAddress);

// The data bytes that a request for Text carries: Text converted with ToAnsi, up to its first zero byte,
// where EncodeQueryValue stops. What a chart of Text must read back as.
std::string ChartData(std::u16string_view Text);

// Builds the request for a chart of `format` (what the caller read from the save-format box at the moment
// of the call) and downloads the answer into Stream with DownloadToStream within `limits`, and returns its
// result. Errors of the stream's writes pass through unchanged; network failures raise nothing.
// serviceAddress is the build's ChartServiceAddress and limits the defaults; only tests give others.
DownloadResult RequestChart(std::uint16_t Width, std::uint16_t Height, base::ErrorCorrectionLevel Level,
                            std::u16string_view Text, base::MemoryStream& Stream, base::AnswerFormat format,
                            std::string_view serviceAddress = base::ChartServiceAddress,
                            const DownloadLimits& limits = {});

}  // namespace chart
