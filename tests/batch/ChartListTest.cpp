/*
 * Tests the two list readers and how ReadChartList chooses between them. ReadPlainList takes each
 * non-blank line as a row's data with no name. ReadCsvList takes the name and data from the first
 * two fields and may skip one header line. Both readers turn UTF-8 into UTF-16, keep each row's
 * source line and skip a byte order mark. Bad input throws ListError with a message naming the
 * line and the character.
 */
#include "batch/ChartList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace batch {
namespace {

// Views the string's bytes in place, without copying them.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A row as a test states it: its line, its name and its data in UTF-8.
struct Row {
  int line;
  std::string name;
  // The data is compared as UTF-16 code units, so U+1F600 counts as two units.
  std::u16string data;
  friend bool operator==(const Row&, const Row&) = default;
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << "{line " << row.line << ", name \"" << row.name << "\", " << row.data.size() << " units}";
}

std::vector<Row> RowsOf(const ChartList& list) {
  std::vector<Row> rows;
  for (const ListRow& row : list.rows) rows.push_back({row.line, row.name, row.data});
  return rows;
}

struct ReadCase {
  const char* what;
  std::string bytes;
  std::vector<Row> rows;
  // Defaults to false, so plain lists and headerless CSV cases need not state it.
  bool headerSkipped = false;
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.what; }

class PlainListTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PlainListTest, ReadsTheRows) {
  const ChartList list = ReadPlainList(Bytes(GetParam().bytes));
  EXPECT_FALSE(list.named);
  EXPECT_EQ(RowsOf(list), GetParam().rows);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, PlainListTest, ::testing::Values(
    ReadCase{"LF line ends", "one\ntwo\n", {{1, "", u"one"}, {2, "", u"two"}}},
    ReadCase{"CR LF line ends, the last line without one", "one\r\ntwo", {{1, "", u"one"}, {2, "", u"two"}}},
    ReadCase{"blank lines skipped, line numbers kept", "\none\n\n  \t \r\ntwo\n\n", {{2, "", u"one"}, {5, "", u"two"}}},
    ReadCase{"blanks around the data kept", "  padded \t\n", {{1, "", u"  padded \t"}}},
    ReadCase{"commas and quotes are data", "a,\"b\",c\n", {{1, "", u"a,\"b\",c"}}},
    ReadCase{"a byte order mark skipped", "\xEF\xBB\xBFhttps://a.example\n", {{1, "", u"https://a.example"}}},
    ReadCase{"UTF-8 to UTF-16, a pair for U+1F600", "K\xC3\xB6ln \xF0\x9F\x98\x80\n", {{1, "", u"K\u00F6ln \U0001F600"}}},
    ReadCase{"a lone CR is a line break of the data, sent as CR LF", "a\rb\n", {{1, "", u"a\r\nb"}}},
    ReadCase{"nothing", "", {}},
    ReadCase{"blank lines only", "\n\r\n \n", {}}));
// clang-format on

class CsvListTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CsvListTest, ReadsTheRows) {
  const ChartList list = ReadCsvList(Bytes(GetParam().bytes));
  EXPECT_TRUE(list.named);
  EXPECT_EQ(RowsOf(list), GetParam().rows);
  // A header is looked for only in the first non-blank record, and the known titles match without
  // case, quotes or surrounding blanks. A later "name,data" line, or an unknown title such as SKU,
  // is read as a row.
  EXPECT_EQ(list.headerSkipped, GetParam().headerSkipped);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, CsvListTest, ::testing::Values(
    ReadCase{"plain fields", "a,https://a.example\r\nb,two\r\n", {{1, "a", u"https://a.example"}, {2, "b", u"two"}}},
    ReadCase{"LF record ends, the last without one", "a,1\nb,2", {{1, "a", u"1"}, {2, "b", u"2"}}},
    ReadCase{"quoted fields with commas and doubled quotes", "\"x, y\",\"say \"\"hi\"\"\"\n",
             {{1, "x, y", u"say \"hi\""}}},
    ReadCase{"a line break in a field: CR LF in the data, the next row's line counted",
             "a,\"one\ntwo\"\nb,\"three\r\nfour\"\nc,x\n",
             {{1, "a", u"one\r\ntwo"}, {3, "b", u"three\r\nfour"}, {5, "c", u"x"}}},
    ReadCase{"further columns ignored", "a,1,extra,more\n", {{1, "a", u"1"}}},
    ReadCase{"an empty name and empty data are rows", ",1\nb,\n", {{1, "", u"1"}, {2, "b", u""}}},
    ReadCase{"quoted empty fields are a row", "\"\",\"\"\n", {{1, "", u""}}},
    ReadCase{"blank records skipped", "\n,\n,,\r\na,1\n\n", {{4, "a", u"1"}}},
    ReadCase{"a quote inside an unquoted field is data", "a\"b,c\"d\n", {{1, "a\"b", u"c\"d"}}},
    ReadCase{"a byte order mark skipped", "\xEF\xBB\xBF" "a,1\n", {{1, "a", u"1"}}},
    ReadCase{"header: name, data", "name,data\na,1\n", {{2, "a", u"1"}}, true},
    ReadCase{"header: File Name, URL in quotes and capitals", "\"File Name\", URL \na,1\n", {{2, "a", u"1"}}, true},
    ReadCase{"header: a known data title alone", "Label,Link\na,1\n", {{2, "a", u"1"}}, true},
    ReadCase{"header: after blank lines", "\n\nfilename,text\na,1\n", {{4, "a", u"1"}}, true},
    ReadCase{"no header: titles nobody uses", "SKU,Address\na,1\n", {{1, "SKU", u"Address"}, {2, "a", u"1"}}},
    ReadCase{"no header: a title on a later line is a row", "a,1\nname,data\n", {{1, "a", u"1"}, {2, "name", u"data"}}},
    ReadCase{"no header: a title as part of a name", "name tag,data sheet\n", {{1, "name tag", u"data sheet"}}}));
// clang-format on

struct BadCase {
  const char* what;
  bool csv;
  std::string bytes;
  std::string message;
};

void PrintTo(const BadCase& c, std::ostream* out) { *out << c.what; }

class BadListTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadListTest, SaysWhatIsWrongAndWhere) {
  const BadCase& c = GetParam();
  try {
    // Both branches give a ChartList that is thrown away; only the ListError and its message are
    // checked.
    c.csv ? ReadCsvList(Bytes(c.bytes)) : ReadPlainList(Bytes(c.bytes));
    ADD_FAILURE() << "read without an error";
  } catch (const ListError& error) {
    // Positions count characters, not bytes: in "\xC3\xA9\0" the é is one character, so the zero
    // byte is character 2.
    EXPECT_EQ(error.what(), c.message);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, BadListTest, ::testing::Values(
    BadCase{"Latin-1 text", false, "one\ntwo\nCaf\xE9\n",
            "Line 3 is not UTF-8 text (byte 0xE9, character 4): save the list as UTF-8."},
    BadCase{"a sequence cut short in CSV", true, "a,1\nb,\xC3\n",
            "Line 2 is not UTF-8 text (byte 0xC3, character 3): save the list as UTF-8."},
    BadCase{"an overlong form", false, "\xC0\xAF\n", "Line 1 is not UTF-8 text (byte 0xC0, character 1): save the list as UTF-8."},
    BadCase{"UTF-16 little-endian", true, std::string("\xFF\xFE" "a\0,\0" "1\0", 8), "The list is UTF-16 text: save it as UTF-8."},
    BadCase{"UTF-16 big-endian", false, std::string("\xFE\xFF\0a", 4), "The list is UTF-16 text: save it as UTF-8."},
    BadCase{"a zero byte", false, std::string("ab\n\xC3\xA9\0", 6),
            "Line 2 holds a zero byte (character 2), which no UTF-8 text holds: save the list as UTF-8."},
    BadCase{"an unterminated quote, named by the line it opens on", true, "a,1\nb,\"two\nthree\n",
            "Line 2: a quoted field starts there and is never closed (a \" is missing)."},
    BadCase{"text after a closing quote", true, "a,\"x\"y\n",
            "Line 1: a quoted field must end at a comma or at the end of the line; a quote inside it is written twice (\"\")."},
    BadCase{"a row with one column", true, "a,1\nonly\n",
            "Line 2 has one column: each line of a CSV list gives the file's name, a comma, then the chart's data."},
    BadCase{"semicolons are no commas", true, "a;1\n",
            "Line 1 has one column: each line of a CSV list gives the file's name, a comma, then the chart's data."}));
// clang-format on

TEST(ChartListTest, TheFileNameSaysWhichReader) {
  const std::string bytes = "a,1\n";
  for (const char* csv : {"list.csv", "LIST.CSV", "/home/a/b.Csv"}) {
    SCOPED_TRACE(csv);
    // The ".csv" extension is matched without regard to case.
    EXPECT_TRUE(ReadChartList(csv, Bytes(bytes)).named);
  }
  // "list.csv.txt" ends in .txt and "csv" has no extension, so both go to the plain reader, where
  // "a,1" is the data.
  for (const char* plain : {"list.txt", "list", "list.csv.txt", "csv"}) {
    SCOPED_TRACE(plain);
    const ChartList list = ReadChartList(plain, Bytes(bytes));
    EXPECT_FALSE(list.named);
    EXPECT_EQ(RowsOf(list), (std::vector<Row>{{1, "", u"a,1"}}));
  }
}

TEST(ChartListTest, ALargerFileIsRefusedUnread) {
  // One byte over kMaxListBytes is enough for ListError.
  const std::string big(kMaxListBytes + 1, 'a');
  EXPECT_THROW(ReadPlainList(Bytes(big)), ListError);
}

}  // namespace
}  // namespace batch
