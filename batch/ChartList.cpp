/*
 * Turns the bytes of a list file into chart rows. CheckedText first bounds the size, refuses
 * UTF-16 and zero bytes, and checks that every byte decodes as UTF-8, returning a view into the
 * caller's bytes with any UTF-8 byte order mark dropped. ReadPlainList cuts that view at LFs,
 * while ReadCsvList pulls records off it through CsvReader, which keeps its place and line count
 * between calls to Next. Either way each row's name and data are copied out, the data through
 * EditorText into UTF-16 with CR LF breaks, so no row refers back to the input bytes.
 */
#include "batch/ChartList.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "base/Utf8.h"
#include "batch/PlainText.h"

namespace batch {

namespace {

// IsTitle compares these with a field already lower-cased and trimmed, so every entry must be
// lower case with no blanks around it.
constexpr std::array<std::string_view, 7> kNameTitles = {"name",  "names",     "file",     "files",
                                                         "filename", "file name", "file_name"};
constexpr std::array<std::string_view, 8> kDataTitles = {"data",  "text", "content", "contents",
                                                         "value", "url",  "link",    "payload"};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return AsciiLower(c); });
  return lower;
}

// Matches "  File Name " and "NAME", since blanks and ASCII case are dropped first; letters
// outside ASCII keep their case and so never match.
bool IsTitle(std::string_view field, std::span<const std::string_view> titles) {
  return std::find(titles.begin(), titles.end(), LowerCase(TrimBlanks(field))) != titles.end();
}

// The text the list holds, without a byte order mark, once every byte of it is known to be UTF-8 text.
std::string_view CheckedText(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxListBytes) {
    // kMaxListBytes >> 20 gives the bound in MiB, so the message reads 64.
    throw ListError("The list is larger than " + std::to_string(kMaxListBytes >> 20) + " MiB.");
  }
  if (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    throw ListError("The list is UTF-16 text: save it as UTF-8.");
  }
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  int line = 1;
  int character = 1;  // of the line
  for (std::size_t at = 0; at < text.size(); ++character) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    // U+0000 is well-formed UTF-8, so a zero byte is refused by its own test, with a message that
    // points at a file saved in another encoding.
    if (byte == 0) {
      throw ListError("Line " + std::to_string(line) + " holds a zero byte (character " + std::to_string(character) +
                      "), which no UTF-8 text holds: save the list as UTF-8.");
    }
    // DecodeUtf8 moves `at` past the sequence it reads, which is how this loop advances;
    // `character` therefore counts characters, not bytes.
    if (!base::DecodeUtf8(text, at)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", byte);
      throw ListError("Line " + std::to_string(line) + " is not UTF-8 text (byte " + hex + ", character " +
                      std::to_string(character) + "): save the list as UTF-8.");
    }
    if (byte == '\n') {
      ++line;
      // Set to 0, not 1, because the loop's ++character runs next and makes it 1 for the first
      // character of the new line.
      character = 0;
    }
  }
  return text;
}

// UTF-8 text (checked) as the editor holds it: UTF-16, every line break (CR LF, LF, CR or the paragraph
// separator) a CR LF.
std::u16string EditorText(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const char32_t code = base::DecodeUtf8(text, at).value_or(U'\uFFFD');
    // A CR directly followed by an LF is consumed as one break, so "a\r\nb" keeps one break while
    // "a\n\rb" gets two.
    if (code == U'\r' || code == U'\n' || code == U'\u2029') {
      if (code == U'\r' && at < text.size() && text[at] == '\n') ++at;
      out += u"\r\n";
    } else if (code >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

// Reads RFC 4180 records off `text`, one at a time.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {}

  struct Record {
    int line = 0;
    std::vector<std::string> fields;
    bool quoted = false;  // a field of it was quoted
  };

  std::optional<Record> Next() {
    if (at_ >= text_.size()) return std::nullopt;
    Record record;
    record.line = line_;
    for (;;) {
      // A field is quoted only when its first character is a quote; a quote later in a field stays
      // as text through Unquoted.
      record.fields.push_back(at_ < text_.size() && text_[at_] == '"' ? Quoted(record) : Unquoted());
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      EndOfRecord();
      return record;
    }
  }

 private:
  std::string Quoted(Record& record) {
    record.quoted = true;
    const int opened = line_;
    std::string field;
    for (++at_;;) {
      if (at_ >= text_.size()) {
        throw ListError("Line " + std::to_string(opened) + ": a quoted field starts there and is never closed (a \" is missing).");
      }
      const char c = text_[at_++];
      // Two quotes in a row stand for one quote and keep the field open; a single quote closes it.
      if (c == '"') {
        if (at_ < text_.size() && text_[at_] == '"') {
          field += '"';
          ++at_;
          continue;
        }
        break;
      }
      // A line break inside the field keeps its bytes, for EditorText to make a CR LF later, but
      // advances line_ so that later records report the line they start on.
      if (c == '\n') ++line_;
      field += c;
    }
    const std::string_view rest = text_.substr(at_);
    // After the closing quote only a comma, an LF, a CR LF or the end of the text may follow;
    // "ab"c is refused here.
    if (!rest.empty() && rest[0] != ',' && rest[0] != '\n' && !rest.starts_with("\r\n")) {
      throw ListError("Line " + std::to_string(line_) +
                      ": a quoted field must end at a comma or at the end of the line; a quote inside it is "
                      "written twice (\"\").");
    }
    return field;
  }

  std::string Unquoted() {
    const std::size_t start = at_;
    // A lone CR does not end a record and stays in the field.
    while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '\n' &&
           !text_.substr(at_).starts_with("\r\n")) {
      ++at_;
    }
    return std::string(text_.substr(start, at_ - start));
  }

  void EndOfRecord() {
    // At the very end of the text nothing is consumed and the next Next returns nullopt, so
    // "a,b\n" gives one record and no empty one after it.
    if (text_.substr(at_).starts_with("\r\n")) {
      at_ += 2;
    } else if (at_ < text_.size()) {
      ++at_;  // the LF
    }
    ++line_;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  int line_ = 1;
};

}  // namespace

ChartList ReadPlainList(std::span<const std::uint8_t> bytes) {
  const std::string_view text = CheckedText(bytes);
  ChartList list;
  int line = 1;
  // line rises on every pass, skipped blank lines included, so each row keeps its line number in
  // the file.
  for (std::size_t start = 0; start < text.size(); ++line) {
    // With no LF left, end is the text's size and start = end + 1 ends the loop, so a final LF
    // adds no empty row.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view row = text.substr(start, end - start);
    if (row.ends_with('\r')) row.remove_suffix(1);
    start = end + 1;
    if (TrimBlanks(row).empty()) continue;
    list.rows.push_back({line, {}, EditorText(row)});
  }
  return list;
}

ChartList ReadCsvList(std::span<const std::uint8_t> bytes) {
  CsvReader reader(CheckedText(bytes));
  ChartList list;
  list.named = true;
  bool first = true;
  while (std::optional<CsvReader::Record> record = reader.Next()) {
    // A quoted empty field makes a record not blank, so a line holding only "" reaches the
    // one-column test below.
    const bool blank = !record->quoted && std::all_of(record->fields.begin(), record->fields.end(),
                                                      [](const std::string& field) { return field.empty(); });
    if (blank) continue;
    // Next always pushes at least one field, so once this test passes fields[1] exists.
    if (record->fields.size() == 1) {
      throw ListError("Line " + std::to_string(record->line) +
                      " has one column: each line of a CSV list gives the file's name, a comma, then the "
                      "chart's data.");
    }
    // Only the first non-blank record can be a header; first is cleared whichever way the test
    // goes.
    if (first && (IsTitle(record->fields[0], kNameTitles) || IsTitle(record->fields[1], kDataTitles))) {
      first = false;
      list.headerSkipped = true;
      continue;
    }
    first = false;
    // Fields past the second are dropped.
    list.rows.push_back({record->line, std::move(record->fields[0]), EditorText(record->fields[1])});
  }
  return list;
}

ChartList ReadChartList(std::string_view fileName, std::span<const std::uint8_t> bytes) {
  return EndsWithNoCase(fileName, ".csv") ? ReadCsvList(bytes) : ReadPlainList(bytes);
}

}  // namespace batch
