/*
 * Keeps a byte vector, a position and a size limit that every store is clamped to. Reserve grows
 * capacity geometrically but not past the limit unless more is asked for. Write and Read are the
 * noexcept primitives that report how many bytes moved. WriteBuffer and ReadBuffer first check the
 * whole request and throw StreamError, then call those primitives knowing every byte will move.
 */
#include "MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Error.h"

namespace base {

bool MemoryStream::Reserve(std::size_t size) noexcept {
  if (size <= bytes_.capacity()) {
    return true;
  }
  // Doubling keeps appends linear; the limit caps the reservation so a capped stream never holds more than
  // it may use.
  std::size_t capacity = std::max<std::size_t>(bytes_.capacity() * 2, 4096);
  // Example: capacity 5000, size 6000, limit 8000: doubling gives 10000, and the limit cuts it to
  // 8000.
  capacity = std::min(std::max(capacity, size), std::max(limit_, size));
  try {
    bytes_.reserve(capacity);
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  try {
    bytes_.reserve(size);  // the exact size may still fit where the doubled one did not
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return false;
}

std::size_t MemoryStream::Write(const void* data, std::size_t count) noexcept {
  if (count == 0 || position_ >= limit_) {
    return 0;
  }
  // A write that would cross the limit stores only the bytes up to it.
  count = std::min(count, limit_ - position_);
  const std::size_t end = position_ + count;
  if (end > bytes_.size()) {
    if (!Reserve(end)) {
      return 0;
    }
    // A position beyond the old end leaves a gap that resize fills with zeros.
    bytes_.resize(end);  // cannot throw: the capacity is there
  }
  std::memcpy(bytes_.data() + position_, data, count);
  position_ = end;
  return count;
}

void MemoryStream::WriteBuffer(const void* data, std::size_t count) {
  if (count == 0) {
    return;
  }
  // Comparing position_ with limit_ first keeps limit_ - position_ from wrapping.
  if (position_ > limit_ || count > limit_ - position_) {
    throw StreamError("cannot store " + std::to_string(count) + " more bytes: the stream is limited to " +
                      std::to_string(limit_) + " bytes");
  }
  // Reserving here means the Write below neither fails nor stores part, so a throw leaves the
  // stream untouched.
  if (!Reserve(position_ + count)) {
    throw StreamError("cannot store " + std::to_string(count) + " more bytes: out of memory");
  }
  Write(data, count);
}

std::size_t MemoryStream::Read(void* out, std::size_t count) noexcept {
  if (position_ >= bytes_.size()) {
    return 0;
  }
  count = std::min(count, bytes_.size() - position_);
  std::memcpy(out, bytes_.data() + position_, count);
  position_ += count;
  return count;
}

void MemoryStream::ReadBuffer(void* out, std::size_t count) {
  // The position is checked first so that the subtraction cannot wrap when it is past the end.
  if (position_ > bytes_.size() || count > bytes_.size() - position_) {
    throw StreamError("the stream ended before " + std::to_string(count) + " more bytes could be read");
  }
  Read(out, count);
}

void MemoryStream::SetSize(std::size_t size) {
  if (size > limit_) {
    throw StreamError("cannot grow the stream to " + std::to_string(size) + " bytes: it is limited to " +
                      std::to_string(limit_) + " bytes");
  }
  if (!Reserve(size)) {
    throw StreamError("cannot grow the stream to " + std::to_string(size) + " bytes: out of memory");
  }
  bytes_.resize(size);
}

void MemoryStream::Clear() noexcept {
  bytes_.clear();
  position_ = 0;
}

}  // namespace base
