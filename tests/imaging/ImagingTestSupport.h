#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/MemoryStream.h"
#include "imaging/Bitmap.h"
#include "imaging/GifImage.h"
#include "imaging/PngImage.h"
#include "tests/support/TemporaryFolder.h"

namespace imaging::test {

using Bytes = std::vector<std::uint8_t>;

std::filesystem::path PngSuiteDir();
Bytes ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes);
base::MemoryStream StreamOf(const Bytes& bytes);
using testsupport::FilesIn;
using testsupport::TemporaryFolder;
Bytes BytesOf(const std::string& text);

// A chunk of a PNG file as a test sees it, found by an independent walk.
struct RawChunk {
  std::string type;
  Bytes data;
};
std::vector<RawChunk> SplitChunks(const Bytes& png);
// The types of chunks, "IHDR gAMA IDAT IEND".
std::string TypesOf(const std::vector<PngChunk>& chunks);

// A PNG assembled here: IHDR from the arguments, the chunks in `before` ahead of the image data, one IDAT
// holding the rows (each `rowBytes` long, filter None) and the chunks in `after`, then IEND.
struct PngParts {
  int width = 1;
  int height = 1;
  int bitDepth = 8;
  int colourType = 0;
  Bytes rows;
  std::vector<RawChunk> before;
  std::vector<RawChunk> after;
};
PngParts ImageParts(int width, int height, int bitDepth, int colourType, Bytes rows);
Bytes BuildPng(const PngParts& parts);
Bytes ChunkBytes(const std::string& type, const Bytes& data);

// A 1-bit grey QR-like chart answer: size x size pixels of square modules.
Bytes ChartLikePng(int size, int module);

// GIFs written here with giflib's record writer.
struct TestFrame {
  int left = 0;
  int top = 0;
  int width = 1;
  int height = 1;
  bool interlaced = false;
  int transparent = -1;  // adds a graphic control extension when >= 0
  std::vector<Rgb> localColours;
  Bytes pixels;
  std::string comment;  // adds a comment extension when not empty
};
struct TestGif {
  int width = 1;
  int height = 1;
  int background = 0;
  std::vector<Rgb> globalColours;
  std::vector<TestFrame> frames;
};
Bytes BuildGif(const TestGif& gif);
// A width x height screen with a black and white global table, covered by one frame of alternating pixels.
TestGif CheckerboardGif(int width, int height);

// The pixels of a bitmap as the view paints them, and a file decoded by Qt to 0xAARRGGBB (not
// premultiplied).
std::vector<std::uint32_t> QtPixels(const Bytes& file, int* width = nullptr, int* height = nullptr);
// The same from libpng's own transformations (expanded to 8-bit RGBA, 16-bit samples cut to their high
// byte, a transparent colour's pixels keeping their colour); empty when libpng fails.
std::vector<std::uint32_t> LibpngPixels(const Bytes& file, int width, int height);

// Runs f and returns the base::Error text it throws ("" when it throws nothing).
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace imaging::test
