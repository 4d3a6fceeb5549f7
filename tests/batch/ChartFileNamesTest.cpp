/*
 * Checks how ChartFileNames turns each row's name into a file name inside the folder. Separators
 * and control characters become underscores, and leading dots and blanks go. A name left empty
 * becomes qr- plus its row number in at least four digits. The suffix is added unless the name
 * already ends in it, ignoring case. Names are cut to kMaxFileNameBytes at a character boundary,
 * and repeats get -2, -3 and so on after the first.
 */
#include "batch/ChartFileNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace batch {
namespace {

struct NamesCase {
  const char* what;
  std::vector<std::string> names;  // the rows' names, in order
  std::vector<std::string> files;  // what they become, with the suffix "png"
};

void PrintTo(const NamesCase& c, std::ostream* out) { *out << c.what; }

std::vector<ListRow> RowsNamed(const std::vector<std::string>& names) {
  std::vector<ListRow> rows;
  // Line numbers start at 1 and every row has the same data, since only the names shape the file
  // names.
  for (std::size_t i = 0; i < names.size(); ++i) rows.push_back({static_cast<int>(i) + 1, names[i], u"data"});
  return rows;
}

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

class ChartFileNamesTest : public ::testing::TestWithParam<NamesCase> {};

TEST_P(ChartFileNamesTest, NamesEachRowsFileSafely) {
  const std::vector<std::string> files = ChartFileNames(RowsNamed(GetParam().names), "png");
  EXPECT_EQ(files, GetParam().files);
  for (const std::string& file : files) {
    // Besides the exact table, every name must stay within the byte limit, hold no slash and not
    // start with a dot.
    EXPECT_LE(file.size(), kMaxFileNameBytes);
    EXPECT_EQ(file.find('/'), std::string::npos);
    EXPECT_NE(file.front(), '.');
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, ChartFileNamesTest, ::testing::Values(
    NamesCase{"plain names", {"box-1", "Café №2"}, {"box-1.png", "Café №2.png"}},
    NamesCase{"folder separators", {"a/b", "a\\b", "/etc/x", "dir/"}, {"a_b.png", "a_b-2.png", "_etc_x.png", "dir_.png"}},
    NamesCase{"climbing out: the dots at the start go", {"../x", "..", ".", "...", ".hidden", "../../etc/passwd"},
              {"_x.png", "qr-0002.png", "qr-0003.png", "qr-0004.png", "hidden.png", "_.._etc_passwd.png"}},
    NamesCase{"dots inside stay", {"a..b", "v1.2"}, {"a..b.png", "v1.2.png"}},
    NamesCase{"control characters", {std::string("a\tb\x01" "c\x7F", 6), "line\r\nbreak", "c1\xC2\x85" "end", std::string("nul\0x", 5)},
              {"a_b_c_.png", "line__break.png", "c1_end.png", "nul_x.png"}},
    NamesCase{"blanks around go", {"  name \t", " . x"}, {"name.png", "x.png"}},
    NamesCase{"empty names are numbered by their row", {"", "a", "  ", "\xC2\xA0"}, {"qr-0001.png", "a.png", "qr-0003.png", "\xC2\xA0.png"}},
    NamesCase{"bytes that are not UTF-8", {"a\xFF" "b"}, {"a_b.png"}},
    NamesCase{"the suffix not doubled", {"logo.png", "LOGO.PNG", "logo", "photo.jpg"},
              {"logo.png", "LOGO.png", "logo-2.png", "photo.jpg.png"}},
    NamesCase{"two rows giving one name", {"a", "a", "a", "a-2"}, {"a.png", "a-2.png", "a-3.png", "a-2-2.png"}},
    NamesCase{"a name made safe meets one as typed", {"a/b", "a_b"}, {"a_b.png", "a_b-2.png"}},
    NamesCase{"a 300-byte name is cut to 100 bytes with its suffix",
              {Repeat("x", 300)}, {Repeat("x", 96) + ".png"}},
    NamesCase{"cut at a character's boundary", {"a" + Repeat("\xC3\xA9", 150)}, {"a" + Repeat("\xC3\xA9", 47) + ".png"}},
    NamesCase{"long duplicates keep their marks", {Repeat("y", 300), Repeat("y", 300)},
              {Repeat("y", 96) + ".png", Repeat("y", 94) + "-2.png"}}));
// clang-format on

TEST(ChartFileNamesOfAPlainList, AreNumberedInFourDigitsAndMore) {
  // Default rows have empty names, so all are numbered. The number is padded to four digits but
  // never cut, so the row at index 10000 becomes qr-10001.
  std::vector<ListRow> rows(10'001);
  const std::vector<std::string> files = ChartFileNames(rows, "gif");
  EXPECT_EQ(files[0], "qr-0001.gif");
  EXPECT_EQ(files[41], "qr-0042.gif");
  EXPECT_EQ(files[9'998], "qr-9999.gif");
  EXPECT_EQ(files[10'000], "qr-10001.gif");
}

}  // namespace
}  // namespace batch
