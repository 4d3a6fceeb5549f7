#include "service/render/QrSymbol.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace service {
namespace {

struct QrInputDeleter {
  void operator()(QRinput* input) const { QRinput_free(input); }
};
struct QrCodeDeleter {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

// Data codewords of version 40 at each level (ISO/IEC 18004, table 7).
constexpr int kVersion40DataCodewords[] = {2956, 2334, 1666, 1276};
constexpr int kModeIndicatorBits = 4;
constexpr int kEciDesignatorBits = kModeIndicatorBits + 8;  // designators below 128 take one byte

constexpr const char* kLevelNames[] = {"L", "M", "Q", "H"};

// The QR modes a chart uses, and the bits of their character counts for versions 1-9, 10-26 and 27-40.
enum class Mode { Byte, Alphanumeric, Numeric };
constexpr int kCountBits[3][3] = {{8, 16, 16}, {9, 11, 13}, {10, 12, 14}};
constexpr int kVersionClasses = 3;
constexpr int kVersion40Class = 2;

struct Segment {
  Mode mode;
  std::size_t begin, end;  // bytes of the symbol text
};

long SegmentBits(Mode mode, std::size_t length, int versionClass) {
  const long n = static_cast<long>(length);
  long data = 0;
  switch (mode) {
    case Mode::Byte: data = 8 * n; break;
    case Mode::Alphanumeric: data = 11 * (n / 2) + 6 * (n % 2); break;
    case Mode::Numeric: data = 10 * (n / 3) + (n % 3 == 1 ? 4 : n % 3 == 2 ? 7 : 0); break;
  }
  return kModeIndicatorBits + kCountBits[static_cast<int>(mode)][versionClass] + data;
}

long TotalBits(const std::vector<Segment>& segments, int versionClass) {
  long bits = 0;
  for (const Segment& segment : segments) bits += SegmentBits(segment.mode, segment.end - segment.begin, versionClass);
  return bits;
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool IsAlphanumeric(unsigned char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || c == ' ' || c == '$' || c == '%' || c == '*' || c == '+' ||
         c == '-' || c == '.' || c == '/' || c == ':';
}

// Which bytes may leave byte mode: not the second byte of a Shift_JIS character, which can be an upper-case
// letter. (UTF-8 and ISO-8859-1 never put an ASCII byte inside a character.)
std::vector<bool> CharacterStarts(const SymbolText& text) {
  std::vector<bool> starts(text.bytes.size(), true);
  if (text.eci != 20) return starts;
  for (std::size_t i = 0; i < text.bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(text.bytes[i]);
    if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < text.bytes.size()) starts[++i] = false;
  }
  return starts;
}

// Splits `segment` around every maximal run of bytes that `inRun` accepts, giving a run `mode` only where that
// saves bits in every class of versions. Whichever version the byte-mode symbol needs, the split one then
// needs no more; and decoders read the same bytes back.
template <typename Accept>
void SplitRuns(const std::string& bytes, const std::vector<bool>& starts, Segment segment, Mode mode, Accept inRun,
               std::vector<Segment>& out) {
  std::size_t i = segment.begin;
  while (i < segment.end) {
    if (!starts[i] || !inRun(static_cast<unsigned char>(bytes[i]))) {
      ++i;
      continue;
    }
    std::size_t runEnd = i;
    while (runEnd < segment.end && starts[runEnd] && inRun(static_cast<unsigned char>(bytes[runEnd]))) ++runEnd;
    bool saves = true;
    for (int c = 0; c < kVersionClasses && saves; ++c) {
      long split = SegmentBits(mode, runEnd - i, c);
      if (i > segment.begin) split += SegmentBits(segment.mode, i - segment.begin, c);
      if (runEnd < segment.end) split += SegmentBits(segment.mode, segment.end - runEnd, c);
      saves = split < SegmentBits(segment.mode, segment.end - segment.begin, c);
    }
    if (saves) {
      if (i > segment.begin) out.push_back({segment.mode, segment.begin, i});
      out.push_back({mode, i, runEnd});
      segment.begin = runEnd;
    }
    i = runEnd;
  }
  if (segment.begin < segment.end) out.push_back(segment);
}

// Byte mode, with alphanumeric runs and then numeric runs taken out where each step makes the symbol smaller.
std::vector<Segment> ChooseSegments(const SymbolText& text) {
  const std::vector<bool> starts = CharacterStarts(text);
  std::vector<Segment> alphanumeric;
  SplitRuns(text.bytes, starts, {Mode::Byte, 0, text.bytes.size()}, Mode::Alphanumeric, IsAlphanumeric,
            alphanumeric);
  std::vector<Segment> segments;
  for (const Segment& segment : alphanumeric) {
    SplitRuns(text.bytes, starts, segment, Mode::Numeric, IsDigit, segments);
  }
  return segments;
}

QRencodeMode ToQrMode(Mode mode) {
  switch (mode) {
    case Mode::Byte: return QR_MODE_8;
    case Mode::Alphanumeric: return QR_MODE_AN;
    case Mode::Numeric: return QR_MODE_NUM;
  }
  return QR_MODE_8;
}

QRecLevel ToQrLevel(Level level) {
  switch (level) {
    case Level::L: return QR_ECLEVEL_L;
    case Level::M: return QR_ECLEVEL_M;
    case Level::Q: return QR_ECLEVEL_Q;
    case Level::H: return QR_ECLEVEL_H;
  }
  return QR_ECLEVEL_L;
}

[[noreturn]] void ThrowLibraryError(const char* what) {
  if (errno == ENOMEM) throw std::bad_alloc();
  throw std::runtime_error(std::string("libqrencode cannot ") + what + ": " + std::strerror(errno));
}

Answer TooLong(const SymbolText& text, Level level) {
  const int index = static_cast<int>(level);
  std::string line = "chl: " + std::to_string(text.bytes.size()) + " bytes do not fit a QR Code at level " +
                     kLevelNames[index] + " (at most " + std::to_string(MaxSymbolBytes(level, false)) + " bytes";
  if (text.eci != 0) {
    line += "; " + std::to_string(MaxSymbolBytes(level, true)) + " after the character set designator";
  }
  line += ")";
  return TextAnswer(400, std::move(line));
}

}  // namespace

int MaxSymbolBytes(Level level, bool withEci) {
  const int bits = kVersion40DataCodewords[static_cast<int>(level)] * 8 - kModeIndicatorBits -
                   kCountBits[static_cast<int>(Mode::Byte)][kVersion40Class] - (withEci ? kEciDesignatorBits : 0);
  return bits / 8;
}

std::variant<QrSymbol, Answer> EncodeQrSymbol(const SymbolText& text, Level level) {
  // Checked here so that a 60 KiB body never reaches the encoder. No count field overflows in version 40
  // for data that could fit it, so the sum is exact there.
  const std::vector<Segment> segments = ChooseSegments(text);
  const long bits = TotalBits(segments, kVersion40Class) + (text.eci != 0 ? kEciDesignatorBits : 0);
  if (bits > 8L * kVersion40DataCodewords[static_cast<int>(level)]) return TooLong(text, level);

  const std::unique_ptr<QRinput, QrInputDeleter> input(QRinput_new2(0, ToQrLevel(level)));
  if (!input) ThrowLibraryError("start a symbol");
  if (text.eci != 0 && QRinput_appendECIheader(input.get(), static_cast<unsigned>(text.eci)) != 0) {
    ThrowLibraryError("add the character set designator");
  }
  for (const Segment& segment : segments) {
    if (QRinput_append(input.get(), ToQrMode(segment.mode), static_cast<int>(segment.end - segment.begin),
                       reinterpret_cast<const unsigned char*>(text.bytes.data() + segment.begin)) != 0) {
      ThrowLibraryError("add the data");
    }
  }
  errno = 0;
  const std::unique_ptr<QRcode, QrCodeDeleter> code(QRcode_encodeInput(input.get()));
  if (!code) {
    if (errno == ERANGE) return TooLong(text, level);
    ThrowLibraryError("encode the symbol");
  }

  QrSymbol symbol;
  symbol.version = code->version;
  symbol.size = code->width;
  const std::size_t count = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
  symbol.dark.resize(count);
  for (std::size_t i = 0; i < count; ++i) symbol.dark[i] = code->data[i] & 1;
  return symbol;
}

}  // namespace service
