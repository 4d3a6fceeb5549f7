#include "base/Utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr long kBad = -1;  // a byte that starts no well-formed sequence

// Decodes all of bytes, one DecodeUtf8 step at a time: each step's code point, or kBad. The window reads
// bytes, the service chars: both forms must take the same steps.
std::vector<long> DecodeAll(const std::vector<std::uint8_t>& bytes) {
  const std::string_view chars(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<long> out;
  for (std::size_t at = 0, charsAt = 0; at < bytes.size();) {
    const std::size_t before = at;
    const std::optional<char32_t> code = base::DecodeUtf8(bytes, at);
    EXPECT_EQ(base::DecodeUtf8(chars, charsAt), code);
    EXPECT_EQ(charsAt, at);
    EXPECT_GT(at, before) << "every step moves on";
    out.push_back(code ? static_cast<long>(*code) : kBad);
  }
  return out;
}

constexpr std::size_t kWellFormed = std::string_view::npos;  // FindInvalidUtf8 of well-formed text

struct Utf8Case {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::vector<long> decoded;
  std::size_t firstBad;  // where FindInvalidUtf8 stops (Python's strict decoder stops there too)
};

// RFC 3629's table of well-formed sequences, and the ways to miss it. After a bad byte decoding goes on at
// the next byte, so a cut or broken sequence gives one kBad for each byte that starts nothing.
const Utf8Case kUtf8Cases[] = {
    // Well-formed, at the bounds of each length.
    {"00_empty", {}, {}, kWellFormed},
    {"01_nul", {0x00}, {0x00}, kWellFormed},
    {"02_ascii_last", {0x7F}, {0x7F}, kWellFormed},
    {"03_two_bytes_first", {0xC2, 0x80}, {0x80}, kWellFormed},
    {"04_two_bytes_last", {0xDF, 0xBF}, {0x7FF}, kWellFormed},
    {"05_three_bytes_first", {0xE0, 0xA0, 0x80}, {0x800}, kWellFormed},
    {"06_three_bytes_euro", {0xE2, 0x82, 0xAC}, {0x20AC}, kWellFormed},
    {"07_three_bytes_before_surrogates", {0xED, 0x9F, 0xBF}, {0xD7FF}, kWellFormed},
    {"08_three_bytes_after_surrogates", {0xEE, 0x80, 0x80}, {0xE000}, kWellFormed},
    {"09_three_bytes_last", {0xEF, 0xBF, 0xBF}, {0xFFFF}, kWellFormed},
    {"10_four_bytes_first", {0xF0, 0x90, 0x80, 0x80}, {0x10000}, kWellFormed},
    {"11_four_bytes_emoji", {0xF0, 0x9F, 0x98, 0x80}, {0x1F600}, kWellFormed},
    {"12_four_bytes_last", {0xF4, 0x8F, 0xBF, 0xBF}, {0x10FFFF}, kWellFormed},
    {"13_mixed_lengths", {'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 'z'},
     {'a', 0xE9, 0x20AC, 0x1F600, 'z'}, kWellFormed},
    // Overlong forms: a value in more bytes than it needs.
    {"14_overlong_nul_in_two", {0xC0, 0x80}, {kBad, kBad}, 0},
    {"15_overlong_ascii_in_two", {0xC1, 0xBF}, {kBad, kBad}, 0},
    {"16_overlong_in_three", {0xE0, 0x80, 0x80}, {kBad, kBad, kBad}, 0},
    {"17_overlong_last_in_three", {0xE0, 0x9F, 0xBF}, {kBad, kBad, kBad}, 0},
    {"18_overlong_in_four", {0xF0, 0x80, 0x80, 0x80}, {kBad, kBad, kBad, kBad}, 0},
    {"19_overlong_last_in_four", {0xF0, 0x8F, 0xBF, 0xBF}, {kBad, kBad, kBad, kBad}, 0},
    // Surrogates, and values beyond Unicode.
    {"20_high_surrogate_first", {0xED, 0xA0, 0x80}, {kBad, kBad, kBad}, 0},
    {"21_low_surrogate_last", {0xED, 0xBF, 0xBF}, {kBad, kBad, kBad}, 0},
    {"22_above_10ffff", {0xF4, 0x90, 0x80, 0x80}, {kBad, kBad, kBad, kBad}, 0},
    {"23_lead_f5", {0xF5, 0x80, 0x80, 0x80}, {kBad, kBad, kBad, kBad}, 0},
    {"24_lead_ff", {0xFF, 'a'}, {kBad, 'a'}, 0},
    // Cut short, by the end of the text or by a byte that is not a continuation.
    {"25_two_bytes_at_end", {'a', 0xC3}, {'a', kBad}, 1},
    {"26_three_bytes_at_end", {0xE2, 0x82}, {kBad, kBad}, 0},
    {"27_four_bytes_at_end", {0xF0, 0x9F, 0x98}, {kBad, kBad, kBad}, 0},
    {"28_two_bytes_then_ascii", {0xC3, 'a'}, {kBad, 'a'}, 0},
    {"29_three_bytes_broken_by_ascii", {0xE2, '(', 0xA1}, {kBad, '(', kBad}, 0},
    {"30_four_bytes_broken_by_a_lead", {0xF0, 0x9F, 0xC3, 0xA9}, {kBad, kBad, 0xE9}, 0},
    // Continuation bytes with no lead.
    {"31_stray_first_continuation", {0x80}, {kBad}, 0},
    {"32_stray_last_continuation", {0xBF, 'a'}, {kBad, 'a'}, 0},
    {"33_stray_between_ascii", {'a', 0x80, 0x80, 'b'}, {'a', kBad, kBad, 'b'}, 1},
    {"34_extra_continuation_after_a_sequence", {0xC3, 0xA9, 0xA9}, {0xE9, kBad}, 2},
    {"35_surrogate_after_sequences", {0xE2, 0x82, 0xAC, 'a', 0xED, 0xA0, 0x80}, {0x20AC, 'a', kBad, kBad, kBad}, 4},
};

void PrintTo(const Utf8Case& c, std::ostream* out) { *out << c.name; }
std::string RowName(const testing::TestParamInfo<Utf8Case>& row) { return row.param.name; }

class DecodeUtf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(DecodeUtf8Test, DecodesWellFormedSequencesAndStepsOverEachBadByte) {
  EXPECT_EQ(DecodeAll(GetParam().bytes), GetParam().decoded);
}

TEST_P(DecodeUtf8Test, FindsTheFirstByteThatStartsNoWellFormedSequence) {
  const std::vector<std::uint8_t>& bytes = GetParam().bytes;
  EXPECT_EQ(base::FindInvalidUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())),
            GetParam().firstBad);
}

INSTANTIATE_TEST_SUITE_P(Rows, DecodeUtf8Test, testing::ValuesIn(kUtf8Cases), RowName);

// What DecodeUtf8 accepts, AppendUtf8 writes back the same: every scalar value's round trip.
TEST(DecodeUtf8, ReadsBackEveryScalarValueAppendUtf8Writes) {
  for (char32_t code = 0; code <= 0x10FFFF; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF) {
      continue;
    }
    std::string text;
    base::AppendUtf8(text, code);
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    std::size_t at = 0;
    const std::optional<char32_t> decoded = base::DecodeUtf8(bytes, at);
    ASSERT_EQ(decoded, std::optional<char32_t>(code)) << std::hex << static_cast<unsigned long>(code);
    ASSERT_EQ(at, bytes.size());
  }
}

}  // namespace
