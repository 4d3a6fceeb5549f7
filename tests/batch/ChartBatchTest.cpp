// A run against the real vantile-chartd of this build on 127.0.0.1 (port 0): every file written is read
// back by ZXing (through libpng or giflib, or ImageMagick for JPEG and BMP) as its row's data, the record is
// read by Python's csv module, and nothing may land outside the run's folder.
#include "batch/ChartBatch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "batch/ChartFileNames.h"
#include "batch/ChartManifest.h"
#include "tests/batch/PythonCsv.h"
#include "tests/service/http/ChartdProcess.h"
#include "tests/service/support/DecodeQr.h"
#include "tests/service/support/RunProgram.h"
#include "tests/support/TemporaryFolder.h"

namespace batch {
namespace {

using testsupport::FilesIn;
using testsupport::TemporaryFolder;

// A row of a list as the test writes it: its name and data (UTF-8, lines joined by CR LF).
struct Entry {
  std::string name;
  std::string data;
};

// Wraps the field in quotes and doubles each quote inside, so say "hi" becomes "say ""hi""". The
// names and data can then hold commas and line breaks.
std::string Quoted(const std::string& field) {
  std::string quoted = "\"";
  for (const char c : field) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The list a user would pick: a CSV file with a header, every field quoted.
std::string CsvOf(const std::vector<Entry>& entries) {
  // The header row uses titles that ReadCsvList skips, so the first entry's line in the record is
  // 2.
  std::string csv = "name,data\r\n";
  for (const Entry& entry : entries) csv += Quoted(entry.name) + "," + Quoted(entry.data) + "\r\n";
  return csv;
}

std::string ReadFile(const std::filesystem::path& path) {
  // Reads in binary mode so that image bytes and the CR LF in the record come back unchanged.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// What ZXing reads in the chart file: its text, or why none.
std::string ReadChart(const std::filesystem::path& path) {
  std::string bytes = ReadFile(path);
  const std::string suffix = path.extension().string();
  // JPEG and BMP files are converted to PNG on standard output first, because the decoder here
  // takes PNG or GIF bytes.
  if (suffix == ".jpg" || suffix == ".jpeg" || suffix == ".bmp") {
    const servicetest::ProgramRun png = servicetest::RunProgram({"convert", path.string(), "png:-"}, "");
    // Failures come back as text in parentheses, so a mismatch in EXPECT_EQ shows why the file did
    // not read as its data.
    if (png.exitCode != 0) return "(ImageMagick cannot read it: " + png.err + ")";
    bytes = png.out;
  }
  const servicetest::DecodedImage image = servicetest::DecodeQrImage(bytes);
  if (!image.ok) return "(not an image: " + image.error + ")";
  if (!image.qrFound) return "(no QR Code in it)";
  return image.text;
}

class ChartBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a running service no test here means anything, so the fixture stops at once.
    ASSERT_TRUE(service_.Started()) << service_.StandardError();
    folder_ = top_.Path() / "charts";
    std::filesystem::create_directory(folder_);
    settings_.serviceAddress = service_.Url("/chart");
    settings_.folder = folder_;
    // Later tests rely on size 150 and level M: the refusal texts in the fifty-row test depend on
    // both.
    settings_.size = 150;
    settings_.level = base::ErrorCorrectionLevel::M;
  }

  // Writes `entries` as the list file beside the folder, reads it back as the window does, and names the files.
  BatchPlan PlanOf(const std::vector<Entry>& entries, std::string_view suffix = "png") {
    const std::string csv = CsvOf(entries);
    // The list is also written to disk so that the top folder holds it, as checked after the
    // fifty-row run. The rows are parsed from the same bytes.
    std::ofstream(top_.Path() / "list.csv", std::ios::binary) << csv;
    BatchPlan plan;
    plan.rows = ReadCsvList({reinterpret_cast<const std::uint8_t*>(csv.data()), csv.size()}).rows;
    // The names depend only on the rows and the suffix, so tests can check them before anything is
    // run.
    plan.fileNames = ChartFileNames(plan.rows, suffix);
    return plan;
  }

  // Every row written is in its file and reads as its data; every other row has no file of the run's; the
  // folder holds nothing else but the record, which says of every row what became of it.
  void ExpectTheFolderTrue(const BatchPlan& plan, const std::vector<Entry>& entries, const BatchResult& result) {
    ASSERT_EQ(result.outcomes.size(), entries.size());
    EXPECT_EQ(result.manifestError, "");
    std::set<std::string> expected{kManifestName};
    for (std::size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE("row " + std::to_string(i) + ", " + plan.fileNames[i]);
      const std::filesystem::path file = folder_ / plan.fileNames[i];
      // A written row must decode to its data. A skipped row keeps the file that was there, so its
      // name is expected in the folder.
      if (result.outcomes[i].result == RowResult::Written) {
        expected.insert(plan.fileNames[i]);
        EXPECT_EQ(ReadChart(file), entries[i].data);
      } else if (result.outcomes[i].result != RowResult::Skipped) {
        // symlink_status is used so that a dangling link left under a failed row's name still
        // counts as a file.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));
      } else {
        expected.insert(plan.fileNames[i]);
      }
    }
    const std::vector<std::string> files = FilesIn(folder_);
    // Comparing the whole set catches any temporary file the run left behind, as well as any extra
    // output.
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), expected) << "no temporary file may be left";
    const std::vector<std::vector<std::string>> records = batchtest::PythonCsvRecords(ReadFile(folder_ / kManifestName));
    // The record has one header plus one row per entry, in plan order. Each row gives the file
    // name, the row's source line, its data and the outcome text.
    ASSERT_EQ(records.size(), entries.size() + 1);
    EXPECT_EQ(records[0], (std::vector<std::string>{"file", "line", "data", "verdict"}));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(i + 1));
      EXPECT_EQ(records[i + 1], (std::vector<std::string>{plan.fileNames[i], std::to_string(plan.rows[i].line),
                                                          entries[i].data, result.outcomes[i].text}));
    }
  }

  servicetest::ChartdProcess service_;
  // Each test gets its own fixture, so every test starts with a fresh service process and an empty
  // folder.
  TemporaryFolder top_;  // the list file and the run's folder, and nothing else
  std::filesystem::path folder_;
  BatchSettings settings_;
};

TEST_F(ChartBatchTest, FiftyRowsBecomeNamedChartsThatReadAsTheirData) {
  std::vector<Entry> entries = {
      {"../x", "climbs up"},
      {"/etc/x", "absolute"},
      {"a/b", "a folder inside"},
      {"..", "dots alone"},
      {"", "no name"},
      {"bell\x07 and\ttab", "control characters"},
      {Repeat("n", 300), "a 300-byte name"},
      {"twice", "first of two"},
      {"twice", "second of two"},
      {"lines", "line one\r\nline two, \"quoted\"\r\n"},
      {"K\xC3\xB6ln", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x80\x94 \xE6\x9D\xB1\xE4\xBA\xAC"},
      {"refused for the level", Repeat("\xE6\x9D\xB1", 800)},
      {"refused for the size", Repeat("a", 1900)},
      {"too long", Repeat("b", 2001)},
  };
  // Fourteen hand-made rows plus generated ones make fifty.
  for (int i = static_cast<int>(entries.size()); i < 50; ++i) {
    entries.push_back({"label " + std::to_string(i), "https://halvane.example/item/" + std::to_string(i)});
  }
  const BatchPlan plan = PlanOf(entries);
  EXPECT_EQ(plan.fileNames[0], "_x.png");
  EXPECT_EQ(plan.fileNames[1], "_etc_x.png");
  EXPECT_EQ(plan.fileNames[2], "a_b.png");
  EXPECT_EQ(plan.fileNames[3], "qr-0004.png");
  EXPECT_EQ(plan.fileNames[4], "qr-0005.png");
  EXPECT_EQ(plan.fileNames[5], "bell_ and_tab.png");
  // 96 bytes of name plus ".png" gives 100 bytes.
  EXPECT_EQ(plan.fileNames[6], Repeat("n", 96) + ".png");
  EXPECT_EQ(plan.fileNames[7], "twice.png");
  EXPECT_EQ(plan.fileNames[8], "twice-2.png");

  std::vector<std::size_t> reported;
  const BatchStop stop;
  const BatchResult result =
      RunBatch(plan, settings_, stop, [&](std::size_t row, const RowOutcome&) { reported.push_back(row); });

  EXPECT_FALSE(result.cancelled);
  EXPECT_FALSE(result.serviceFailure.has_value());
  EXPECT_EQ(result.Count(RowResult::Written), 47u);
  // The three failures are the last three hand-made rows. One is 800 three-byte characters, 2400
  // bytes, too much for level M. One is 1900 bytes that fit level M but need at least 169 pixels,
  // not 150. One is 2001 characters, over the 2000 a chart holds.
  EXPECT_EQ(result.Count(RowResult::Failed), 3u);
  EXPECT_EQ(reported.size(), 50u);
  EXPECT_EQ(result.outcomes[11].text,
            "Not made: the chart service refused it: chl: 2400 bytes do not fit a QR Code at level M (at most 2331 "
            "bytes; 2330 after the character set designator)");
  EXPECT_EQ(result.outcomes[12].text,
            "Not made: the chart service refused it: chs: 150x150 is too small for this data; it needs at least "
            "169x169");
  EXPECT_EQ(result.outcomes[13].text, "Not made: its data is 2001 characters long, and a chart holds at most 2000.");
  EXPECT_EQ(result.outcomes[0].text, "Scans as typed.");
  ExpectTheFolderTrue(plan, entries, result);
  // Only the list and the output folder are in the top folder, so neither "../x" nor "/etc/x"
  // wrote outside.
  EXPECT_EQ(FilesIn(top_.Path()), (std::vector<std::string>{"charts", "list.csv"}));
  EXPECT_FALSE(std::filesystem::exists("/etc/x.png"));
}

TEST_F(ChartBatchTest, KeptFilesStayAndALinkIsReplacedNotFollowed) {
  const std::vector<Entry> entries = {{"kept", "one"}, {"link", "two"}, {"dangling", "three"}, {"new", "four"}};
  const BatchPlan named = PlanOf(entries);
  // kept.png is a user file. link.png points at a file outside the folder, and dangling.png points
  // at nothing.
  std::ofstream(folder_ / "kept.png") << "the user's own";
  std::ofstream(top_.Path() / "outside.txt") << "outside the folder";
  std::filesystem::create_symlink(top_.Path() / "outside.txt", folder_ / "link.png");
  std::filesystem::create_symlink(top_.Path() / "nowhere", folder_ / "dangling.png");
  // The dangling link is reported too, so existence is tested without following links. "new" has
  // no file yet.
  EXPECT_EQ(ExistingFiles(folder_, named.fileNames), (std::vector<std::size_t>{0, 1, 2}));

  BatchPlan plan = named;
  // Only the first row keeps its file. The two links must be replaced by real files, leaving
  // outside.txt as it was and creating no "nowhere".
  plan.keep = {true, false, false, false};
  const BatchStop stop;
  const BatchResult result = RunBatch(plan, settings_, stop);
  EXPECT_EQ(result.outcomes[0].result, RowResult::Skipped);
  EXPECT_EQ(result.outcomes[0].text, "Skipped: a file of this name was there already.");
  EXPECT_EQ(ReadFile(folder_ / "kept.png"), "the user's own");
  EXPECT_FALSE(std::filesystem::is_symlink(folder_ / "link.png"));
  EXPECT_FALSE(std::filesystem::is_symlink(folder_ / "dangling.png"));
  EXPECT_EQ(ReadFile(top_.Path() / "outside.txt"), "outside the folder");
  EXPECT_FALSE(std::filesystem::exists(top_.Path() / "nowhere"));
  ExpectTheFolderTrue(plan, entries, result);
}

// Cancel after 20 charts, or the service killed after 20: what was written is whole, the charts under way
// then are finished (or, without a service, not made), nothing more is begun, and the record says so.
TEST_F(ChartBatchTest, ARunStoppedMidwayLeavesWholeFilesAndATrueRecord) {
  // The cancelled pass runs first, because the killed service is not started again in this test.
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "the service killed" : "cancelled");
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directory(folder_);
    std::vector<Entry> entries;
    // The names are empty, so the files are numbered. The k or c prefix keeps the data of the two
    // passes apart.
    for (int i = 0; i < 200; ++i) entries.push_back({"", (killed ? "k" : "c") + std::to_string(i) + " item"});
    const BatchPlan plan = PlanOf(entries);
    BatchStop stop;
    std::size_t done = 0;
    const BatchResult result = RunBatch(plan, settings_, stop, [&](std::size_t, const RowOutcome&) {
      // At the twentieth report the run is cancelled or the service killed.
      if (++done != 20) return;
      if (killed) {
        service_.Signal(SIGKILL);
      } else {
        stop.Cancel();
      }
    });
    const std::size_t written = result.Count(RowResult::Written);
    EXPECT_GE(written, 20u);
    // Charts already under way when the stop comes may still finish, up to kChartsInFlight more.
    EXPECT_LE(written, 20u + kChartsInFlight);
    EXPECT_EQ(result.Count(RowResult::NotMade), 200u - written);
    EXPECT_EQ(result.cancelled, !killed);
    EXPECT_EQ(result.serviceFailure.has_value(), killed);
    // Only the start of the text is checked, because the service-failure text goes on with a
    // reason in parentheses.
    const std::string notMade = killed ? "Not made: the chart service stopped answering (" : "Not made: the run was cancelled.";
    for (const RowOutcome& outcome : result.outcomes) {
      if (outcome.result == RowResult::NotMade) {
        EXPECT_TRUE(outcome.text.starts_with(notMade)) << outcome.text;
      }
    }
    ExpectTheFolderTrue(plan, entries, result);
  }
}

// The saved file format and the format fetched from the service can differ. JPG and BMP are
// fetched as PNG.
struct FormatCase {
  const char* what;
  base::SaveFormat save;
  base::AnswerFormat fetched;
  const char* suffix;
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.what; }

class ChartBatchFormatTest : public ChartBatchTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(ChartBatchFormatTest, EveryFormatReadsAsTheData) {
  settings_.saveFormat = GetParam().save;
  settings_.fetched = GetParam().fetched;
  // The unnamed second row checks numbering with each suffix. The non-ASCII and CR LF data checks
  // that the data survives each format.
  const std::vector<Entry> entries = {{"one", "first"}, {"", "Gr\xC3\xBC\xC3\x9F" "e"}, {"three", "a\r\nb"}};
  const BatchPlan plan = PlanOf(entries, GetParam().suffix);
  const BatchStop stop;
  const BatchResult result = RunBatch(plan, settings_, stop);
  EXPECT_EQ(result.Count(RowResult::Written), 3u);
  EXPECT_EQ(plan.fileNames[1], std::string("qr-0002.") + GetParam().suffix);
  ExpectTheFolderTrue(plan, entries, result);
}

INSTANTIATE_TEST_SUITE_P(Table, ChartBatchFormatTest,
                         ::testing::Values(FormatCase{"GIF", base::SaveFormat::Gif, base::AnswerFormat::Gif, "gif"},
                                           FormatCase{"JPG", base::SaveFormat::Jpg, base::AnswerFormat::Png, "jpg"},
                                           FormatCase{"BMP", base::SaveFormat::Bmp, base::AnswerFormat::Png, "bmp"}));

TEST_F(ChartBatchTest, NoServiceEndsTheRunAtOnceWithARecord) {
  service_.Signal(SIGKILL);
  // The process is killed and waited for before the run, so the first request finds nothing
  // listening. The failure then counts as refused, every row is not made, and a record is still
  // written.
  service_.Wait(std::chrono::seconds(5));
  const std::vector<Entry> entries = {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}, {"f", "6"}};
  const BatchPlan plan = PlanOf(entries);
  const BatchStop stop;
  const BatchResult result = RunBatch(plan, settings_, stop);
  ASSERT_TRUE(result.serviceFailure.has_value());
  EXPECT_TRUE(result.serviceFailure->refused);
  EXPECT_EQ(result.Count(RowResult::NotMade), entries.size());
  ExpectTheFolderTrue(plan, entries, result);
}

}  // namespace
}  // namespace batch
