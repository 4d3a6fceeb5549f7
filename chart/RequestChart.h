#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/AnswerFormat.h"
#include "base/BuildSettings.h"
#include "base/ErrorCorrectionLevel.h"
#include "base/MemoryStream.h"
#include "chart/DownloadToStream.h"

namespace chart {

// Tells RequestChart, at the moment of the call, which kind of answer to ask for; the window hands it one
// that reads its save-format box.
using CurrentAnswerFormat = std::function<base::AnswerFormat()>;

// The whole request address: serviceAddress, then
//   "?chs=<Width>x<Height>&cht=qr&chld=<letter>&chl=<encoded data>"   and, for a GIF only, "&chof=gif".
// Text is converted with ToAnsi and encoded with EncodeQueryValue. Throws std::out_of_range when Level is not
// one of the four levels (a value made by a cast: a programming error).
std::string ChartRequestAddress(std::uint16_t Width, std::uint16_t Height, base::ErrorCorrectionLevel Level,
                                std::u16string_view Text, base::AnswerFormat format,
                                std::string_view serviceAddress = base::ChartServiceAddress);

// Asks format() which kind of answer to request, builds the request and downloads the answer into Stream
// with DownloadToStream within `limits`, and returns its result. Errors of the stream's writes pass through
// unchanged; network failures raise nothing. serviceAddress is the build's ChartServiceAddress and limits
// the defaults; only tests give others. An empty format function asks for a PNG.
DownloadResult RequestChart(std::uint16_t Width, std::uint16_t Height, base::ErrorCorrectionLevel Level,
                            std::u16string_view Text, base::MemoryStream& Stream, const CurrentAnswerFormat& format,
                            std::string_view serviceAddress = base::ChartServiceAddress,
                            const DownloadLimits& limits = {});

}  // namespace chart
