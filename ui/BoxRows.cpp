/*
 * Turns a row number of the window's size, level and format boxes into that row's text or value,
 * from the size and level tables here and SaveFormatRows from the header. Every lookup goes
 * through RowOf, so a row below 0 or past a table's end yields nothing instead of reading outside
 * it.
 */
#include "ui/BoxRows.h"

#include <array>
#include <cstddef>

namespace ui {

namespace {

struct SizeRow {
  const char* text;
  int size;
};
// Row 4 here, 300, is the row DefaultSizeRow selects.
constexpr std::array<SizeRow, 8> kSizes = {{
    {"100 x 100", 100},
    {"150 x 150", 150},
    {"200 x 200", 200},
    {"250 x 250", 250},
    {"300 x 300 (Default)", 300},
    {"350 x 350", 350},
    {"400 x 400", 400},
    {"500 x 500", 500},
}};

struct LevelRow {
  const char* text;  // two blanks after the first "L": the row as it has always read
  base::ErrorCorrectionLevel level;
};
constexpr std::array<LevelRow, 4> kLevels = {{
    {"L  - Allows recovery of up to 7% data loss (Default)", base::ErrorCorrectionLevel::L},
    {"M - Allows recovery of up to 15% data loss", base::ErrorCorrectionLevel::M},
    {"Q - Allows recovery of up to 25% data loss", base::ErrorCorrectionLevel::Q},
    {"H - Allows recovery of up to 30% data loss", base::ErrorCorrectionLevel::H},
}};

template <typename Row, std::size_t N>
const Row* RowOf(const std::array<Row, N>& table, int row) {
  // The negative check comes before the cast, so a row such as -1 cannot wrap to a huge index; for
  // kSizes, rows -1 and 8 both give null.
  if (row < 0 || static_cast<std::size_t>(row) >= N) return nullptr;
  return &table[static_cast<std::size_t>(row)];
}

template <typename Row, std::size_t N>
QStringList TextsOf(const std::array<Row, N>& table, const char* const Row::*text) {
  QStringList texts;
  for (const Row& row : table) texts << QString::fromUtf8(row.*text);
  return texts;
}

}  // namespace

QStringList SizeItems() { return TextsOf(kSizes, &SizeRow::text); }

std::optional<int> ChartSizeAt(int row) {
  if (const SizeRow* found = RowOf(kSizes, row)) return found->size;
  return std::nullopt;
}

QStringList LevelItems() { return TextsOf(kLevels, &LevelRow::text); }

std::optional<base::ErrorCorrectionLevel> LevelAt(int row) {
  if (const LevelRow* found = RowOf(kLevels, row)) return found->level;
  return std::nullopt;
}

QStringList SaveFormatItems() { return TextsOf(SaveFormatRows, &SaveFormatRow::itemText); }

const SaveFormatRow* SaveFormatRowAt(int row) { return RowOf(SaveFormatRows, row); }

std::optional<base::SaveFormat> SaveFormatAt(int row) {
  if (const SaveFormatRow* found = SaveFormatRowAt(row)) return found->format;
  return std::nullopt;
}

base::AnswerFormat FetchedFormatAt(int row) {
  const SaveFormatRow* found = SaveFormatRowAt(row);
  // A row outside the box falls back to PNG, the same as every row but GIF.
  return found != nullptr ? found->fetchedAs : base::AnswerFormat::Png;
}

}  // namespace ui
