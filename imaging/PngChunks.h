#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imaging/PngImage.h"

namespace imaging {

// The chunk level of the PNG holder: the signature, walking and checking the chunks of a file, the rules
// on where the known chunks may stand, and writing a chunk back. PngImage, PngDecode, PngEncode and PngDraw
// build on it; nothing outside imaging/ needs it.

inline constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Throws base::Error "The PNG image is damaged: <why>."
[[noreturn]] void ThrowPngDamaged(const std::string& why);

// True when type is the four letters of name.
bool IsChunkType(const std::array<char, 4>& type, const char* name);

// Checks the data of an IHDR chunk and the holder's limits on what the image may make it allocate
// (PngImage::kMaxWidth, kMaxHeight, kMaxPixels, kMaxImageBytes). Returns the header; throws base::Error
// "The PNG image is damaged: ..." for a header that breaks the format and "The PNG image is too large:
// ..." for one beyond the limits.
PngHeader ParsePngHeader(std::span<const std::uint8_t> data);

// Walks the chunks of file, which starts with the signature, up to IEND, checking lengths, types and
// CRCs, and appends each chunk to kept as soon as it is read, so that a fault leaves the chunks before it
// there; header gets the checked IHDR. Chunks with a wrong CRC are faults when critical and are dropped
// when ancillary, as libpng does; cHRM, the known chunks that stand where they may not or repeat where
// they may not (as libpng skips them) and more than PngImage::kMaxChunks are not kept. Returns, for every
// kept chunk, the offset in file just past its CRC; the last is IEND's. Throws base::Error "The PNG image is
// damaged: ..." (or ParsePngHeader's error) on a fault.
std::vector<std::size_t> WalkPngChunks(std::span<const std::uint8_t> file, std::vector<PngChunk>& kept,
                                       PngHeader& header);

// Appends one chunk to out: its length, type, data and CRC. type is four letters; length < 2^31.
void AppendPngChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t length);

// False for an unknown ancillary chunk that is not safe to copy: it may depend on the image data as
// compressed (Apple's iDOT holds offsets into the IDAT chunks, for instance), so once the data are
// compressed anew it may be false, and a PNG editor must then leave it out.
bool StaysTrueWhenRecompressed(const std::array<char, 4>& type);

}  // namespace imaging
