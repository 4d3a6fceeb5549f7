/*
 * Checks SaveImageAs, which writes the PNG holder, the GIF holder or the display's bitmap to a
 * path in one of five formats. Each test fills the holders through ShowPng or directly, saves into
 * the fixture's temporary folder and reads the file back through Qt, a JPEG marker walk, a BMP
 * header field or ImageMagick's identify. Failures are expected as "cannot write PATH: reason" or
 * a format's own message, with the old file untouched and no extra file left in its folder. The
 * write failures come from tmpfs mounts, a read-only remount and a child process that drops root
 * to user 65534.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "ImagingTestSupport.h"
#include "imaging/SaveImageAs.h"
#include "imaging/ShowAnswer.h"

namespace imaging::test {
namespace {

// The background colour handed to ShowAnswer by every ShowPng call.
const Rgb kWindow{240, 240, 240};
using base::SaveFormat;

class SaveImageAsTest : public testing::Test {
 protected:
  // Detaching lazily unmounts even a busy tmpfs. TearDown runs before the members are destroyed,
  // so the mounts are gone before folder_ removes the folder under them.
  void TearDown() override {
    for (const auto& mount : mounts_) {
      ::umount2(mount.c_str(), MNT_DETACH);
    }
  }

  // Mounts a tmpfs of the given size at dir_/name; false when this machine does not let the test mount.
  bool MountTmpfs(const std::string& name, const char* size) {
    // The mount point is made inside the test's own folder, so TearDown and folder_ clean up both
    // the mount and the directory.
    const std::filesystem::path at = dir_ / name;
    std::filesystem::create_directory(at);
    const std::string options = std::string("size=") + size;
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return false;
    }
    // Only mounts that succeeded are recorded, so TearDown never unmounts something this fixture
    // did not mount.
    mounts_.push_back(at);
    return true;
  }

  // Loads the bytes as a PNG answer, which fills png_ and display_ the way the application's view
  // does.
  void ShowPng(const Bytes& file) {
    base::MemoryStream stream = StreamOf(file);
    ShowAnswer(stream, base::AnswerFormat::Png, png_, gif_, display_, kWindow);
  }

  TemporaryFolder folder_;
  // Initialised from folder_, so folder_ must stay declared above it.
  const std::filesystem::path dir_ = folder_.Path();
  std::vector<std::filesystem::path> mounts_;
  PngImage png_;
  GifImage gif_;
  Picture display_;
};

// Reads the little-endian 16-bit field at offset 28 of a BMP, the bits-per-pixel of its info
// header. It returns -1 for a file of 29 bytes or fewer.
int BmpBitCount(const Bytes& bmp) { return bmp.size() > 29 ? bmp[28] | (bmp[29] << 8) : -1; }

// The JPEG's start-of-frame marker (0xFFC0 baseline, 0xFFC2 progressive) and its component count.
std::pair<int, int> JpegFrameKind(const Bytes& jpeg) {
  // Starts after the two start-of-image bytes. The bound keeps i + 9, the component-count byte of
  // a frame header, inside the buffer.
  for (std::size_t i = 2; i + 9 < jpeg.size();) {
    // A byte that does not begin a marker means the walk lost its place, so no frame kind is
    // reported.
    if (jpeg[i] != 0xFF) {
      return {-1, 0};
    }
    const int marker = jpeg[i + 1];
    // C4, C8 and CC fall in the C0 to CF range but are not frame headers, so they are skipped like
    // any other segment.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      // The count sits after the marker (2 bytes), length (2), precision (1), height (2) and width
      // (2).
      return {0xFF00 | marker, jpeg[i + 9]};
    }
    // The big-endian length counts its own two bytes but not the marker. For example, a segment of
    // length 16 at i = 2 moves i to 20.
    i += 2 + static_cast<std::size_t>((jpeg[i + 2] << 8) | jpeg[i + 3]);
  }
  return {-1, 0};
}

TEST_F(SaveImageAsTest, WritesEachFormatOfAChartAnswerAtItsFullSize) {
  const Bytes answer = ChartLikePng(300, 12);
  ShowPng(answer);
  // The GIF holder is loaded on its own with a 3 x 2 picture, so the GIF case writes 3 x 2 while
  // every other format writes the 300 x 300 answer.
  base::MemoryStream gifStream = StreamOf(BuildGif(CheckerboardGif(3, 2)));
  gif_.LoadFromStream(gifStream);

  struct Case {
    SaveFormat format;
    const char* name;
    int width, height;
  };
  const Case cases[] = {{SaveFormat::Png, "qr.png", 300, 300},
                        {SaveFormat::Gif, "qr.gif", 3, 2},
                        {SaveFormat::Jpg, "qr.jpg", 300, 300},
                        {SaveFormat::Jpeg, "qr.jpeg", 300, 300},
                        {SaveFormat::Bmp, "qr.bmp", 300, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir_ / c.name;
    ASSERT_NO_THROW(SaveImageAs(path, c.format, png_, gif_, display_));
    const Bytes file = ReadFileBytes(path);
    int width = 0;
    int height = 0;
    const std::vector<std::uint32_t> qt = QtPixels(file, &width, &height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    if (c.format == SaveFormat::Png || c.format == SaveFormat::Bmp) {
      EXPECT_EQ(qt, QtPixels(answer)) << "lossless formats keep every pixel";
    }
    if (c.format == SaveFormat::Bmp) {
      // A two-colour chart is expected to be written at one bit per pixel.
      EXPECT_EQ(BmpBitCount(file), 1);
    }
    if (c.format == SaveFormat::Jpg || c.format == SaveFormat::Jpeg) {
      // The frame kind must be baseline (FFC0), and the count of three means colour rather than
      // greyscale.
      EXPECT_EQ(JpegFrameKind(file), std::make_pair(0xFFC0, 3)) << "baseline, three components";
    }
  }
  // Exactly the five requested names, so no temporary file was left beside them.
  EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"qr.bmp", "qr.gif", "qr.jpeg", "qr.jpg", "qr.png"}));
}

TEST_F(SaveImageAsTest, BmpKeepsTheBitmapsDepthAndOtherProgramsReadIt) {
  for (int depth : {1, 4, 8, 24, 32}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    Bitmap& bitmap = display_.BitmapView();
    // Row bytes in the loop below are (13 * depth + 7) / 8: 2 at depth 1, 7 at depth 4, 13 at 8,
    // 39 at 24 and 52 at 32. Only those bytes are filled, never the padding.
    bitmap = Bitmap(13, 5, depth);  // 13: rows that do not fill their last byte or word
    if (depth <= 8) {
      // The palette gets 2 entries at depth 1, 16 at depth 4 and 40 at depth 8.
      for (int i = 0; i < (1 << depth) && i < 40; ++i) {
        bitmap.Palette().push_back({static_cast<std::uint8_t>(i * 6), static_cast<std::uint8_t>(255 - i), 7});
      }
    }
    bitmap.SetAlpha(depth == 32);
    for (int y = 0; y < bitmap.Height(); ++y) {
      for (std::size_t i = 0; i < (static_cast<std::size_t>(13 * depth) + 7) / 8; ++i) {
        bitmap.Row(y)[i] = static_cast<std::uint8_t>(y * 31 + i * 17);
      }
      if (depth == 32) {
        for (int x = 0; x < 13; ++x) {
          std::uint8_t* p = bitmap.Row(y) + 4 * x;
          p[3] = 255;  // opaque, so that a reader applying the alpha shows the stored colours exactly
        }
      }
    }
    const std::filesystem::path path = dir_ / ("depth" + std::to_string(depth) + ".bmp");
    SaveImageAs(path, SaveFormat::Bmp, png_, gif_, display_);
    const Bytes file = ReadFileBytes(path);
    EXPECT_EQ(BmpBitCount(file), depth);
    int width = 0;
    int height = 0;
    EXPECT_EQ(QtPixels(file, &width, &height), OpaquePixels(bitmap));
    EXPECT_EQ(width, 13);
    EXPECT_EQ(height, 5);

    // The output must start with "13 5 ", and an alpha answer of True or Blend is expected only at
    // depth 32. stderr is merged so a failure shows identify's complaint.
    const std::string command = "identify -format '%w %h %A' '" + path.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    const std::size_t got = std::fread(line, 1, sizeof line - 1, pipe);
    ::pclose(pipe);
    const std::string identified(line, got);
    EXPECT_EQ(identified.rfind("13 5 ", 0), 0u) << identified;
    EXPECT_EQ(identified.find("True") != std::string::npos || identified.find("Blend") != std::string::npos,
              depth == 32)
        << identified;
  }
}

TEST_F(SaveImageAsTest, BlendedAlphaIsWrittenSoThatReadersShowWhatTheViewShows) {
  ShowPng(ReadFileBytes(PngSuiteDir() / "basn6a08.png"));
  // The source image carries alpha, so the display holds a 32-bit bitmap with an alpha channel.
  ASSERT_EQ(display_.Get()->Depth(), 32);
  const std::filesystem::path path = dir_ / "alpha.bmp";
  SaveImageAs(path, SaveFormat::Bmp, png_, gif_, display_);
  const std::vector<std::uint32_t> qt = QtPixels(ReadFileBytes(path));
  const std::vector<std::uint32_t> ours = OpaquePixels(*display_.Get());
  ASSERT_EQ(qt.size(), ours.size());
  int worst = 0;
  for (std::size_t i = 0; i < qt.size(); ++i) {
    const int a = static_cast<int>(qt[i] >> 24);
    for (int shift : {16, 8, 0}) {
      // Scales Qt's straight-alpha channel by alpha with rounding, that is laid on black. For
      // example, 200 at alpha 128 gives (25600 + 127) / 255 = 100, which is compared with the
      // display's value.
      const int onBlack = (static_cast<int>((qt[i] >> shift) & 0xFF) * a + 127) / 255;
      worst = std::max(worst, std::abs(onBlack - static_cast<int>((ours[i] >> shift) & 0xFF)));
    }
  }
  // One step of rounding difference is allowed.
  EXPECT_LE(worst, 1);
}

TEST_F(SaveImageAsTest, AValueThatNamesNoFormatThrowsAndWritesNothing) {
  ShowPng(ChartLikePng(20, 4));
  // Each value is cast outside the enum, and each must throw before any file named "none" is
  // created.
  for (int value : {-1, 5, 100}) {
    EXPECT_THROW(SaveImageAs(dir_ / "none", static_cast<SaveFormat>(value), png_, gif_, display_),
                 std::invalid_argument);
  }
  EXPECT_TRUE(FilesIn(dir_).empty());
}

TEST_F(SaveImageAsTest, NothingToSaveLeavesTheFileAlone) {
  // A PNG whose image data is damaged: its chunks up to the fault are kept, but there is nothing to save.
  Bytes damaged = ChartLikePng(20, 4);
  // The XOR changes a byte near the end, so loading reports an error but keeps the chunks read
  // before it.
  damaged[damaged.size() - 13] ^= 0x55;
  PngImage partial;
  base::MemoryStream stream = StreamOf(damaged);
  EXPECT_NE(ErrorOf([&] { partial.LoadFromStream(stream); }), "");
  ASSERT_FALSE(partial.Empty());

  struct Case {
    SaveFormat format;
    const PngImage* png;
    const char* message;
  };
  const Case cases[] = {
      {SaveFormat::Png, &png_, "Cannot save empty PNG"},
      {SaveFormat::Png, &partial, "Cannot save an incomplete PNG image"},
      {SaveFormat::Gif, &png_, "Cannot save empty GIF"},
      {SaveFormat::Jpg, &png_, "Cannot save an empty picture as JPEG"},
      {SaveFormat::Jpeg, &png_, "Cannot save an empty picture as JPEG"},
      {SaveFormat::Bmp, &png_, "Cannot save an empty picture as BMP"},
  };
  const std::filesystem::path path = dir_ / "kept.png";
  WriteFileBytes(path, BytesOf("the user's file"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The display is emptied each time, so the BMP and JPEG cases find nothing to draw from.
    display_.Clear();
    EXPECT_EQ(ErrorOf([&] { SaveImageAs(path, c.format, *c.png, gif_, display_); }), c.message);
    EXPECT_EQ(ReadFileBytes(path), BytesOf("the user's file"));
    if (c.format != SaveFormat::Png && c.format != SaveFormat::Gif) {
      // For the bitmap formats the failed save still leaves a non-null but empty bitmap in the
      // display.
      ASSERT_NE(display_.Get(), nullptr) << "the empty display turned into an empty bitmap";
      EXPECT_TRUE(display_.Get()->Empty());
    }
  }
  EXPECT_EQ(FilesIn(dir_), std::vector<std::string>{"kept.png"});
}

TEST_F(SaveImageAsTest, AFailedWriteNamesThePathAndKeepsTheOldFile) {
  // 300 rows of 300 bits are 40 bytes each after padding, which is 12,000 bytes of pixels.
  ShowPng(ChartLikePng(300, 10));  // a BMP of 300 x 300 at 1 bit: 12 KB
  // The read-only mount is tried only if the full one succeeded, so mounted means both exist.
  const bool mounted = MountTmpfs("full", "16k") && MountTmpfs("readonly", "1m");
  if (mounted) {
    WriteFileBytes(dir_ / "full" / "qr.bmp", BytesOf("old"));
    // 8 KB of filler and the old file on a 16 KB tmpfs leave less room than the BMP needs.
    WriteFileBytes(dir_ / "full" / "filler", Bytes(8192, 0));
    WriteFileBytes(dir_ / "readonly" / "qr.bmp", BytesOf("old"));
    // The old file is written first, then the filesystem is remounted read-only.
    ASSERT_EQ(::mount(nullptr, (dir_ / "readonly").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
  }
  std::filesystem::create_directory(dir_ / "folder");
  WriteFileBytes(dir_ / "folder" / "inside", BytesOf("old"));

  struct Case {
    std::filesystem::path path;
    const char* reason;
    bool needsMount;
  };
  const Case cases[] = {
      {dir_ / "missing" / "qr.bmp", "No such file or directory", false},
      {dir_ / "folder", "Is a directory", false},
      {"/proc/vantile-qr.bmp", nullptr, false},  // refused even to root
      {dir_ / "readonly" / "qr.bmp", "Read-only file system", true},
      {dir_ / "full" / "qr.bmp", "No space left on device", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    if (c.needsMount && !mounted) {
      continue;
    }
    const std::string message = ErrorOf([&] { SaveImageAs(c.path, SaveFormat::Bmp, png_, gif_, display_); });
    const std::string expected = "cannot write " + c.path.string() + ": ";
    EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
    if (c.reason != nullptr) {
      EXPECT_EQ(message, expected + c.reason);
    }
    if (c.needsMount) {
      EXPECT_EQ(ReadFileBytes(c.path), BytesOf("old"));
      // The full folder holds qr.bmp and the filler, and the read-only folder holds only qr.bmp.
      EXPECT_EQ(FilesIn(c.path.parent_path()).size(), c.path.parent_path().filename() == "full" ? 2u : 1u)
          << "no temporary file is left behind";
    }
  }
  EXPECT_EQ(FilesIn(dir_ / "folder"), std::vector<std::string>{"inside"});
  // The skip comes last, so the cases that need no mount have already run and been checked.
  if (!mounted) {
    GTEST_SKIP() << "mounting a tmpfs is not permitted here: the full and read-only disks were not tried";
  }
}

TEST_F(SaveImageAsTest, AFileTheUserMayNotWriteIsNotReplaced) {
  // The folder lets anyone make and rename files, so only the file's own mode says no. Root may write any
  // file, so the save runs in a child as nobody.
  ShowPng(ChartLikePng(20, 4));
  // Mode 0711 lets other users pass through the folder to the shared folder without listing it.
  ASSERT_EQ(::chmod(dir_.c_str(), 0711), 0);
  const std::filesystem::path folder = dir_ / "shared";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  const std::filesystem::path file = folder / "qr.png";
  WriteFileBytes(file, BytesOf("read only"));
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
          std::_Exit(2);
        }
        std::fputs(ErrorOf([&] { SaveImageAs(file, SaveFormat::Png, png_, gif_, display_); }).c_str(), stderr);
        std::_Exit(ReadFileBytes(file) == BytesOf("read only") && FilesIn(folder).size() == 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^cannot write " + file.string() + ": Permission denied$");
}

TEST_F(SaveImageAsTest, ReplacingAFileKeepsItsModeAndFollowsALink) {
  ShowPng(ChartLikePng(20, 4));
  const std::filesystem::path target = dir_ / "target.png";
  WriteFileBytes(target, BytesOf("old"));
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // The link target is relative, so it resolves inside dir_.
  std::filesystem::create_symlink("target.png", dir_ / "link.png");
  SaveImageAs(dir_ / "link.png", SaveFormat::Png, png_, gif_, display_);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link.png"));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // Replacing through the link writes the target and keeps its 0640 mode, and the link itself
  // stays a link.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  int width = 0;
  QtPixels(ReadFileBytes(target), &width);
  EXPECT_EQ(width, 20);

  // With umask 022 a new file is expected at 0644. The old mask is restored straight after.
  const mode_t mask = ::umask(022);
  SaveImageAs(dir_ / "new.png", SaveFormat::Png, png_, gif_, display_);
  ::umask(mask);
  ASSERT_EQ(::stat((dir_ / "new.png").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// What a run of many charts asks: a link in its folder is replaced by the chart, and what it pointed to,
// outside the folder perhaps, is never written.
TEST_F(SaveImageAsTest, ReplacingALinkLeavesWhatItPointsTo) {
  ShowPng(ChartLikePng(20, 4));
  const std::filesystem::path target = dir_ / "elsewhere.txt";
  WriteFileBytes(target, BytesOf("not a chart"));
  std::filesystem::create_symlink(target, dir_ / "link.png");
  std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "dangling.png");
  for (const char* name : {"link.png", "dangling.png"}) {
    SCOPED_TRACE(name);
    // With Replace, each link becomes a regular file holding the chart.
    SaveImageAs(dir_ / name, SaveFormat::Png, png_, gif_, display_, LinkAtPath::Replace);
    EXPECT_FALSE(std::filesystem::is_symlink(dir_ / name));
    int width = 0;
    QtPixels(ReadFileBytes(dir_ / name), &width);
    EXPECT_EQ(width, 20);
  }
  EXPECT_EQ(ReadFileBytes(target), BytesOf("not a chart"));
  // The dangling link's target must not be created by the save.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "nowhere"));
}

}  // namespace
}  // namespace imaging::test
