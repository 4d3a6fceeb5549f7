/*
 * Turns converted symbol text into a QR Code module grid with libqrencode. Text longer than
 * version 40 holds at the level is answered 400 before the encoder runs. Otherwise one 8-bit-mode
 * segment is encoded, preceded by an ECI header when a character set is given. The library then
 * picks the version, and its output is copied into a row-major vector of dark flags.
 */
#include "service/QrSymbol.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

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
constexpr int kByteCountBits = 16;  // 8-bit mode character count, versions 10 to 40
constexpr int kEciDesignatorBits = kModeIndicatorBits + 8;  // designators below 128 take one byte

constexpr const char* kLevelNames[] = {"L", "M", "Q", "H"};

QRecLevel ToQrLevel(Level level) {
  switch (level) {
    case Level::L: return QR_ECLEVEL_L;
    case Level::M: return QR_ECLEVEL_M;
    case Level::Q: return QR_ECLEVEL_Q;
    case Level::H: return QR_ECLEVEL_H;
  }
  return QR_ECLEVEL_L;
}

// Reads errno as the failing libqrencode call left it: ENOMEM becomes std::bad_alloc, and anything
// else becomes a runtime_error naming the step.
[[noreturn]] void ThrowLibraryError(const char* what) {
  if (errno == ENOMEM) throw std::bad_alloc();
  throw std::runtime_error(std::string("libqrencode cannot ") + what + ": " + std::strerror(errno));
}

// Gives the byte limit without the ECI designator, and also the smaller limit with it when the
// text carries one, so a client can see how much the designator costs.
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

// Subtracts the 4-bit mode indicator, 16-bit count and optional 12-bit ECI designator from the
// data bits and rounds down: level L gives (2956*8-20)/8 = 2953 bytes, or 2952 with ECI; level H
// gives (1276*8-20)/8 = 1273.
int MaxSymbolBytes(Level level, bool withEci) {
  const int bits = kVersion40DataCodewords[static_cast<int>(level)] * 8 - kModeIndicatorBits - kByteCountBits -
                   (withEci ? kEciDesignatorBits : 0);
  return bits / 8;
}

std::variant<QrSymbol, Answer> EncodeQrSymbol(const SymbolText& text, Level level) {
  // Checked here so that a 60 KiB body never reaches the encoder, and the limit in the message is exact.
  if (text.bytes.size() > static_cast<std::size_t>(MaxSymbolBytes(level, text.eci != 0))) return TooLong(text, level);

  // Version 0 lets libqrencode choose the smallest version that fits the data.
  const std::unique_ptr<QRinput, QrInputDeleter> input(QRinput_new2(0, ToQrLevel(level)));
  if (!input) ThrowLibraryError("start a symbol");
  if (text.eci != 0 && QRinput_appendECIheader(input.get(), static_cast<unsigned>(text.eci)) != 0) {
    ThrowLibraryError("add the character set designator");
  }
  if (QRinput_append(input.get(), QR_MODE_8, static_cast<int>(text.bytes.size()),
                     reinterpret_cast<const unsigned char*>(text.bytes.data())) != 0) {
    ThrowLibraryError("add the data");
  }
  // Cleared so that an ERANGE left by an earlier call cannot pass for "data too large" here.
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
  // Only the low bit of each libqrencode module byte means dark; the other bits describe the
  // module's role and are dropped.
  for (std::size_t i = 0; i < count; ++i) symbol.dark[i] = code->data[i] & 1;
  return symbol;
}

}  // namespace service
