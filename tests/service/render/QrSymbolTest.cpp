#include "service/render/QrSymbol.h"

#include <gtest/gtest.h>
#include <qrencode.h>

#include <memory>
#include <string>

#include "service/render/RenderChart.h"
#include "tests/service/support/DecodeQr.h"

namespace service {
namespace {

constexpr Level kLevels[] = {Level::L, Level::M, Level::Q, Level::H};

int Version(const std::variant<QrSymbol, Answer>& encoded) {
  const auto* symbol = std::get_if<QrSymbol>(&encoded);
  return symbol ? symbol->version : 0;
}

// libqrencode's own all-bytes symbol, as the yardstick the mixed modes must never exceed.
int ByteModeVersion(const std::string& text, Level level) {
  const std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      QRcode_encodeString8bit(text.c_str(), 0, static_cast<QRecLevel>(static_cast<int>(level))), QRcode_free);
  return code ? code->version : 0;
}

TEST(EncodeQrSymbol, UsesDigitAndCapitalModesOnlyWhereTheSymbolShrinks) {
  const char* texts[] = {
      "12345678901234567890",
      "HTTPS://HALVANE.EXAMPLE/VANTILE",
      "Order 2026-000123456789 shipped",
      "tel:+4930123456789",
      "abc12345678def",  // eight digits between bytes: not worth two more segment headers
      "A1",
      "lower case only, no gain",
      "0",
      "MIXED Case 1234567890123 END%$*+-./:",
  };
  for (const char* text : texts) {
    for (const Level level : kLevels) {
      SCOPED_TRACE(std::string(text) + " at " + "LMQH"[static_cast<int>(level)]);
      const int version = Version(EncodeQrSymbol(SymbolText{text, 0}, level));
      ASSERT_GT(version, 0);
      EXPECT_LE(version, ByteModeVersion(text, level));

      ChartQuery query;
      query.width = query.height = 400;
      query.level = level;
      query.data = text;
      const servicetest::DecodedImage image = servicetest::DecodeQrImage(RenderChart(query).body);
      ASSERT_TRUE(image.qrFound) << image.error;
      EXPECT_EQ(image.bytes, text);
    }
  }
}

TEST(EncodeQrSymbol, FitsDigitsAndCapitalsInSmallerVersions) {
  struct Row {
    const char* text;
    Level level;
    int version;  // counted by hand from the mode's bit costs
  };
  const Row rows[] = {
      {"12345678901234567890", Level::H, 2},             // 81 bits numeric, 172 as bytes (version 3)
      {"HTTPS://HALVANE.EXAMPLE/VANTILE", Level::M, 2},  // 184 bits alphanumeric, 260 as bytes (version 3)
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Version(EncodeQrSymbol(SymbolText{row.text, 0}, row.level)), row.version);
    EXPECT_EQ(ByteModeVersion(row.text, row.level), row.version + 1);
  }
  // 7,089 digits fill version 40 at L; as bytes they would not fit at all.
  EXPECT_EQ(Version(EncodeQrSymbol(SymbolText{std::string(7089, '9'), 0}, Level::L)), 40);
  const auto tooMany = EncodeQrSymbol(SymbolText{std::string(7090, '9'), 0}, Level::L);
  ASSERT_TRUE(std::holds_alternative<Answer>(tooMany));
  EXPECT_EQ(std::get<Answer>(tooMany).status, 400);
}

TEST(EncodeQrSymbol, KeepsShiftJisCharactersWhole) {
  // The second byte of "ア" (0x83 0x41) is an "A": the run of capitals after it must not take it along.
  ChartQuery query;
  query.width = query.height = 400;
  query.encoding = TextEncoding::ShiftJis;
  query.data = "\xE3\x82\xA2" "BCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 \xE3\x82\xA2";
  const servicetest::DecodedImage image = servicetest::DecodeQrImage(RenderChart(query).body);
  ASSERT_TRUE(image.qrFound) << image.error;
  EXPECT_EQ(image.text, query.data);
  EXPECT_EQ(image.eci, "20");
}

}  // namespace
}  // namespace service
