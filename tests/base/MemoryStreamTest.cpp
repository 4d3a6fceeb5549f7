/*
 * Tests the growable in-memory byte stream through its public calls. Writes go at the current
 * position: they overwrite inside the data, append at the end, and leave a zero-filled gap after a
 * seek past the end. An optional byte limit makes Write store only what fits, while WriteBuffer
 * and SetSize throw StreamError. A write that cannot get memory also throws StreamError and leaves
 * the size as it was. Reads take what is left from the position, and ReadBuffer throws when too
 * little is left.
 */
#include "base/MemoryStream.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "base/Error.h"

namespace {

// Builds the string from the data pointer and the size, so zero bytes inside the data are kept and
// compared.
std::string Text(const base::MemoryStream& stream) {
  return {reinterpret_cast<const char*>(stream.Data()), stream.Size()};
}

TEST(MemoryStream, WriteAppendsAtTheEndAndOverwritesInside) {
  base::MemoryStream stream;
  stream.WriteBuffer("hello world", 11);
  // Seek(6) then six bytes replaces "world" (bytes 6 to 10) and adds one byte, so the size goes
  // from 11 to 12 and the position ends at 12.
  stream.Seek(6);
  stream.WriteBuffer("there!", 6);
  EXPECT_EQ(Text(stream), "hello there!");
  EXPECT_EQ(stream.Position(), 12u);

  stream.Seek(15);  // past the end: the gap reads as zeros
  stream.WriteBuffer("x", 1);
  EXPECT_EQ(Text(stream), std::string("hello there!\0\0\0x", 16));
}

TEST(MemoryStream, ManySmallAppendsKeepTheirOrder) {
  base::MemoryStream stream;
  std::vector<unsigned char> expected(300000);
  // iota into unsigned char wraps every 256, so a chunk stored out of order or twice shows up as a
  // mismatch.
  std::iota(expected.begin(), expected.end(), 0);
  for (std::size_t at = 0; at < expected.size(); at += 7) {
    // 300000 is 42857 chunks of 7 plus one byte, so the min gives a last chunk of a single byte.
    stream.WriteBuffer(expected.data() + at, std::min<std::size_t>(7, expected.size() - at));
  }
  ASSERT_EQ(stream.Size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), stream.Data()));
}

TEST(MemoryStream, LimitStopsWritesAndWriteBufferSaysSo) {
  base::MemoryStream stream(10);
  // With a limit of 10, after these 8 bytes only 2 more fit.
  stream.WriteBuffer("12345678", 8);
  EXPECT_EQ(stream.Write("abcd", 4), 2u) << "Write stores what fits and says how much";
  EXPECT_EQ(Text(stream), "12345678ab");

  // Rewinding to 8 and writing 3 bytes would reach 11 bytes, one past the limit. WriteBuffer must
  // refuse the whole write instead of storing "xy".
  stream.Seek(8);
  try {
    stream.WriteBuffer("xyz", 3);
    FAIL() << "a write past the limit must throw";
  } catch (const base::StreamError& e) {
    EXPECT_NE(std::string(e.what()).find("limited to 10 bytes"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Text(stream), "12345678ab") << "a refused write-all changes nothing";
  EXPECT_THROW(stream.SetSize(11), base::StreamError);
}

TEST(MemoryStream, ExhaustedMemoryIsAStreamErrorNotACrash) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer ends the process on an allocation this large instead of throwing";
#endif
  base::MemoryStream stream;
  // A position of 2^62 makes the write need that many bytes, so the allocation fails.
  stream.Seek(static_cast<std::size_t>(1) << 62);  // no machine has this much memory
  EXPECT_THROW(stream.WriteBuffer("x", 1), base::StreamError);
  EXPECT_EQ(stream.Size(), 0u);
}

TEST(MemoryStream, ReadsFromThePosition) {
  base::MemoryStream stream;
  stream.WriteBuffer("abcdef", 6);
  stream.Seek(2);
  char out[8] = {};
  // From position 2 of 6 bytes only 4 remain, so Read returns 4. At the end it returns 0.
  // ReadBuffer then needs 3 bytes from position 4, where only 2 are left.
  EXPECT_EQ(stream.Read(out, 8), 4u);
  EXPECT_EQ(std::string(out, 4), "cdef");
  EXPECT_EQ(stream.Read(out, 1), 0u);
  stream.Seek(4);
  EXPECT_THROW(stream.ReadBuffer(out, 3), base::StreamError);
  EXPECT_EQ(stream.Position(), 4u);
}

}  // namespace
