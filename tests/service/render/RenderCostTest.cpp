/*
 * Checks EstimateRenderCost, which prices a chart from its data length, level, width, height and
 * image writer. The tests ask for a strict order between pairs of charts, rough absolute bounds,
 * and growth that never reverses along any axis. They also check clamping at the edges of its
 * ranges, and that EstimateSymbolVersion agrees with the version EncodeQrSymbol actually picks.
 */
#include "service/render/RenderCost.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "service/render/QrSymbol.h"
#include "service/render/SymbolText.h"

namespace service {
namespace {

struct Chart {
  std::size_t bytes;
  Level level;
  int width, height;
  ImageFormat format;
};

// Fills the data with 'a' so that only its length matters. Margin and encoding stay at
// ChartQuery's defaults.
RenderCost CostOf(const Chart& chart) {
  ChartQuery query;
  query.data = std::string(chart.bytes, 'a');
  query.level = chart.level;
  query.width = chart.width;
  query.height = chart.height;
  query.format = chart.format;
  return EstimateRenderCost(query);
}

constexpr Chart kTypical{33, Level::L, 300, 300, ImageFormat::Png};
constexpr Chart kHeavy{1270, Level::H, 1000, 300, ImageFormat::Png};

struct Ordering {
  const char* name;
  Chart cheaper, dearer;
};

// The SVG rows tie SVG cost to the symbol's density more than to the image area. A dense 300x300
// SVG must cost more than a sparse 1000x300 one, yet a 1000x300 SVG must cost less than the same
// PNG.
const Ordering kOrderings[] = {
    {"the typical chart, the heavy chart", kTypical, kHeavy},
    {"more data", {100, Level::L, 300, 300, ImageFormat::Png}, {1000, Level::L, 300, 300, ImageFormat::Png}},
    {"a higher level", {500, Level::L, 300, 300, ImageFormat::Png}, {500, Level::H, 300, 300, ImageFormat::Png}},
    {"each level dearer than the one below", {200, Level::M, 300, 300, ImageFormat::Png},
     {200, Level::Q, 300, 300, ImageFormat::Png}},
    {"a larger area", {33, Level::L, 300, 300, ImageFormat::Png}, {33, Level::L, 547, 548, ImageFormat::Png}},
    {"a wider image", {33, Level::L, 300, 300, ImageFormat::Gif}, {33, Level::L, 1000, 300, ImageFormat::Gif}},
    {"GIF dearer than PNG", {33, Level::L, 300, 300, ImageFormat::Png}, {33, Level::L, 300, 300, ImageFormat::Gif}},
    {"a dense SVG dearer than a sparse one", {33, Level::L, 1000, 300, ImageFormat::Svg},
     {1270, Level::H, 300, 300, ImageFormat::Svg}},
    {"SVG cheaper than PNG on a large image", {33, Level::L, 1000, 300, ImageFormat::Svg},
     {33, Level::L, 1000, 300, ImageFormat::Png}},
    {"a large PNG still cheaper than a dense symbol", {33, Level::L, 547, 548, ImageFormat::Png},
     {1000, Level::M, 300, 300, ImageFormat::Png}},
};

TEST(RenderCost, OrdersChartsByWhatTheyCost) {
  for (const Ordering& row : kOrderings) {
    SCOPED_TRACE(row.name);
    EXPECT_LT(CostOf(row.cheaper), CostOf(row.dearer));
  }
}

// The figures behind the scheduler's choices: a heavy chart is some 5 ms, a typical one some 0.1 ms.
TEST(RenderCost, HeavyChartCostsTensOfTypicalOnes) {
  EXPECT_GE(CostOf(kHeavy), 20 * CostOf(kTypical));
  EXPECT_GE(CostOf(kTypical), 20U);
  EXPECT_LE(CostOf(kTypical), 500U);
  EXPECT_GE(CostOf(kHeavy), 2000U);
  EXPECT_LE(CostOf(kHeavy), 20000U);
}

// Sweeps every axis: the cost never drops as data, level, width or height grow, in every format.
TEST(RenderCost, NeverDecreasesAlongAnyAxis) {
  // Data lengths run 1, 8, … 2997 in steps of 7 for each level, side and format. Each cost must
  // not drop below the one before it.
  for (const ImageFormat format : {ImageFormat::Png, ImageFormat::Gif, ImageFormat::Svg}) {
    for (const int side : {21, 300, 1000}) {
      // Reset for each side, so levels are compared only at the same side and format.
      RenderCost lastOfLevel = 0;
      for (const Level level : {Level::L, Level::M, Level::Q, Level::H}) {
        SCOPED_TRACE(std::string("level ") + "LMQH"[static_cast<int>(level)] + ", side " + std::to_string(side));
        RenderCost last = 0;
        for (std::size_t bytes = 1; bytes <= 3000; bytes += 7) {
          const RenderCost cost = EstimateRenderCost(bytes, level, side, 300, WriterCostOf(format));
          ASSERT_GE(cost, last) << bytes << " bytes";
          last = cost;
        }
        // One length, 400 bytes, fits at every level, so the levels are compared on the same data.
        const RenderCost cost = EstimateRenderCost(400, level, side, 300, WriterCostOf(format));
        EXPECT_GE(cost, lastOfLevel);
        lastOfLevel = cost;
      }
    }
    RenderCost last = 0;
    for (int side = 1; side <= 1000; side += 13) {
      // The height grows with the side, from 1 at side 1 to 495 at side 989, so both dimensions
      // rise together.
      const RenderCost cost = EstimateRenderCost(100, Level::Q, side, side / 2 + 1, WriterCostOf(format));
      ASSERT_GE(cost, last) << side;
      last = cost;
    }
  }
}

TEST(RenderCost, HandlesTheEdgesOfItsRanges) {
  const ImageWriterCost& png = kPngWriterCost;
  EXPECT_GE(EstimateRenderCost(0, Level::L, 1, 1, png), 1U);
  // Past version 40's byte-mode limit (numeric data can still fit there) the cost is version 40's.
  EXPECT_EQ(EstimateRenderCost(7000, Level::L, 300, 300, png), EstimateRenderCost(2953, Level::L, 300, 300, png));
  // Sizes outside 1..1000 are clamped, never wrap.
  EXPECT_EQ(EstimateRenderCost(33, Level::L, -5, 0, png), EstimateRenderCost(33, Level::L, 1, 1, png));
  EXPECT_EQ(EstimateRenderCost(33, Level::L, 1 << 30, 1 << 30, png),
            EstimateRenderCost(33, Level::L, 1000, 1000, png));
}

// The version table against libqrencode: at each version's byte-mode capacity and one byte past it, for
// lower-case text, which libqrencode keeps in 8-bit mode.
TEST(RenderCost, EstimatesTheVersionLibqrencodeChooses) {
  const std::string piece = "the quick brown fox jumps over the lazy dog. ";
  for (const Level level : {Level::L, Level::M, Level::Q, Level::H}) {
    // The largest length tried at this level, from MaxSymbolBytes with its second argument false.
    const std::size_t most = static_cast<std::size_t>(MaxSymbolBytes(level, false));
    std::size_t bytes = 1;
    for (int version = 1; version <= 40; ++version) {
      // The capacity of `version`, found by the estimate; libqrencode must agree on it and on the byte after.
      while (bytes < most && EstimateSymbolVersion(bytes + 1, level) == version) ++bytes;
      for (const std::size_t length : {bytes, bytes + 1}) {
        // Past the level's limit nothing encodes, so for version 40 only its capacity is checked.
        if (length > most) continue;
        std::string data;
        while (data.size() < length) data += piece;
        data.resize(length);
        const auto symbol = EncodeQrSymbol(SymbolText{data, 0}, level);
        ASSERT_TRUE(std::holds_alternative<QrSymbol>(symbol));
        SCOPED_TRACE(std::string("level ") + "LMQH"[static_cast<int>(level)] + ", " + std::to_string(length) + " bytes");
        EXPECT_EQ(EstimateSymbolVersion(length, level), std::get<QrSymbol>(symbol).version);
      }
      // Steps to the first length of the next version, where the while loop resumes.
      ++bytes;
    }
  }
}

}  // namespace
}  // namespace service
