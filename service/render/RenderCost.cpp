#include "service/render/RenderCost.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace service {
namespace {

// One row per QR version: the most bytes it holds in 8-bit mode at each level (ISO/IEC 18004, table 7, as
// libqrencode 4.1 encodes them), and what MakeSymbolText and EncodeQrSymbol cost for it in CPU microseconds.
//
// The cost is measured by bench_service_rendercost (BM_Encode: lower-case text filling the version at
// each level; the best of 5 repetitions of 0.1 s, release build, 2 shared cores of 2.1 GHz, Debian 12), and is
// the mean over the four levels, which differ by less than the noise between runs: libqrencode's time goes
// into placing the modules and trying the eight masks over the whole symbol, which the version alone fixes.
// Where a version measured cheaper than the one before it the earlier figure is kept, so that the cost never
// drops as data or level grows.
struct VersionRow {
  int bytes[4];  // L, M, Q, H
  double encodeUs;
};

constexpr VersionRow kVersions[] = {
    // bytes at L,  M,    Q,    H   encode us  // version
    {{  17,   14,   11,    7},    18},  //  1
    {{  32,   26,   20,   14},    26},  //  2
    {{  53,   42,   32,   24},    39},  //  3
    {{  78,   62,   46,   34},    50},  //  4
    {{ 106,   84,   60,   44},    56},  //  5
    {{ 134,  106,   74,   58},    61},  //  6
    {{ 154,  122,   86,   64},    91},  //  7
    {{ 192,  152,  108,   84},   111},  //  8
    {{ 230,  180,  130,   98},   157},  //  9
    {{ 271,  213,  151,  119},   240},  // 10
    {{ 321,  251,  177,  137},   322},  // 11
    {{ 367,  287,  203,  155},   395},  // 12
    {{ 425,  331,  241,  177},   454},  // 13
    {{ 458,  362,  258,  194},   534},  // 14
    {{ 520,  412,  292,  220},   608},  // 15
    {{ 586,  450,  322,  250},   683},  // 16
    {{ 644,  504,  364,  280},   748},  // 17
    {{ 718,  560,  394,  310},   850},  // 18
    {{ 792,  624,  442,  338},   948},  // 19
    {{ 858,  666,  482,  382},  1030},  // 20
    {{ 929,  711,  509,  403},  1030},  // 21
    {{1003,  779,  565,  439},  1091},  // 22
    {{1091,  857,  611,  461},  1241},  // 23
    {{1171,  911,  661,  511},  1346},  // 24
    {{1273,  997,  715,  535},  1420},  // 25
    {{1367, 1059,  751,  593},  1565},  // 26
    {{1465, 1125,  805,  625},  1565},  // 27
    {{1528, 1190,  868,  658},  1762},  // 28
    {{1628, 1264,  908,  698},  1762},  // 29
    {{1732, 1370,  982,  742},  1962},  // 30
    {{1840, 1452, 1030,  790},  1962},  // 31
    {{1952, 1538, 1112,  842},  2065},  // 32
    {{2068, 1628, 1168,  898},  2254},  // 33
    {{2188, 1722, 1228,  958},  2377},  // 34
    {{2303, 1809, 1283,  983},  2458},  // 35
    {{2431, 1911, 1351, 1051},  2566},  // 36
    {{2563, 1989, 1423, 1093},  2682},  // 37
    {{2699, 2099, 1499, 1139},  2800},  // 38
    {{2809, 2213, 1579, 1219},  3004},  // 39
    {{2953, 2331, 1663, 1273},  3194},  // 40
};

constexpr int kVersionCount = static_cast<int>(std::size(kVersions));

}  // namespace

// The writers, fitted by least squares (relative error) to bench_service_rendercost's BM_Image: the layout and
// the writer for symbols of versions 1, 3, 10, 20, 31 and 40 on 9 image sizes from 200x200 to 547x548 and on
// 1000x300 and 300x1000, the best of 5 repetitions, as above.
//
// PNG: the fit is within 0.5 to 1.5 times each measurement. zlib finds a module's repeated pixel rows cheaply,
// so its time follows the symbol's detail more than the pixel count: a version 40 symbol on 200x200 costs 340 us,
// a version 1 symbol on 1000x300 110 us. The worst case, a version 31 symbol of 2-pixel modules at 1000x300,
// is underestimated by half, some 270 us beside its 1,960 us of encoding.
// GIF: giflib's LZW works pixel by pixel, about 4.2 ns each; the fit is within 0.73 to 1.09.
// SVG: the path is written module by module, whatever the image's size (4 us for version 1, 345 us for
// version 40); the fit is within 0.82 to 1.34.
//                                      fixed us  us per 1000 px  us per module
const ImageWriterCost kPngWriterCost{   4,        0.38,           0.0085};
const ImageWriterCost kGifWriterCost{   0,        4.2,            0.0035};
const ImageWriterCost kSvgWriterCost{   0,        0,              0.0095};

const ImageWriterCost& WriterCostOf(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return kPngWriterCost;
    case ImageFormat::Gif: return kGifWriterCost;
    case ImageFormat::Svg: return kSvgWriterCost;
  }
  return kPngWriterCost;  // not reached: the switch names every format
}

int EstimateSymbolVersion(std::size_t dataBytes, Level level) {
  const auto column = static_cast<std::size_t>(level);
  // The first version whose capacity is at least dataBytes.
  const VersionRow* row = std::partition_point(std::begin(kVersions), std::end(kVersions),
                                               [&](const VersionRow& r) {
                                                 return static_cast<std::size_t>(r.bytes[column]) < dataBytes;
                                               });
  return row == std::end(kVersions) ? kVersionCount : static_cast<int>(row - std::begin(kVersions)) + 1;
}

RenderCost EstimateRenderCost(std::size_t dataBytes, Level level, int width, int height,
                              const ImageWriterCost& writer) {
  const int version = EstimateSymbolVersion(dataBytes, level);
  const double side = 17 + 4 * version;  // modules per side of the symbol
  const double modules = side * side;
  const double pixels = static_cast<double>(std::clamp(width, 1, 1000)) * std::clamp(height, 1, 1000);
  const double us = kVersions[version - 1].encodeUs + writer.fixedUs + writer.perKilopixelUs * pixels / 1000 +
                    writer.perModuleUs * modules;
  return static_cast<RenderCost>(std::max(1.0, std::ceil(us)));
}

RenderCost EstimateRenderCost(const ChartQuery& query) {
  return EstimateRenderCost(query.data.size(), query.level, query.width, query.height, WriterCostOf(query.format));
}

}  // namespace service
