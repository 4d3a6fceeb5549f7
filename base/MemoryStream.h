#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace base {

// Growable bytes with a current position.
//
// Write stores at the position, overwriting what is there and growing the stream past its end, and moves the
// position on. The stream may carry a size limit; nothing is ever stored beyond it. Growth is geometric, so
// appending n bytes in any number of pieces costs O(n).
class MemoryStream {
 public:
  static constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

  MemoryStream() = default;
  explicit MemoryStream(std::size_t limit) : limit_(limit) {}

  // Stores up to `count` bytes at the position and returns how many it stored: fewer than `count` when the
  // limit or the memory ran out. Never throws.
  std::size_t Write(const void* data, std::size_t count) noexcept;

  // Stores all `count` bytes or throws StreamError with a message that says why not (memory exhausted, or the
  // size limit reached); on a throw the stream is as it was before the call.
  void WriteBuffer(const void* data, std::size_t count);

  // Copies up to `count` bytes from the position into `out`, moves the position on and returns the count.
  std::size_t Read(void* out, std::size_t count) noexcept;

  // Reads exactly `count` bytes or throws StreamError (the stream ended early) and moves nothing.
  void ReadBuffer(void* out, std::size_t count);

  // Moves the position; a position past the end is allowed, and a later write fills the gap with zeros.
  void Seek(std::size_t position) noexcept { position_ = position; }
  std::size_t Position() const noexcept { return position_; }

  std::size_t Size() const noexcept { return bytes_.size(); }
  bool Empty() const noexcept { return bytes_.empty(); }

  // Cuts or extends (with zeros) the stream to `size` bytes; the position is kept. Throws StreamError when
  // `size` is over the limit or memory runs out.
  void SetSize(std::size_t size);
  // Empties the stream and moves the position to 0; the limit stays.
  void Clear() noexcept;

  std::size_t Limit() const noexcept { return limit_; }
  // A new limit applies to later writes; bytes already stored stay even when they exceed it.
  void SetLimit(std::size_t limit) noexcept { limit_ = limit; }

  std::span<const std::uint8_t> Bytes() const noexcept { return bytes_; }
  const std::uint8_t* Data() const noexcept { return bytes_.data(); }

 private:
  // Makes room for the stream to be `size` bytes long; false when memory runs out.
  bool Reserve(std::size_t size) noexcept;

  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
  std::size_t limit_ = kNoLimit;
};

}  // namespace base
