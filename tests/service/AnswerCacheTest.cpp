/*
 * Tests a cache of answers that is bounded by bytes: it evicts the least recently found entry when
 * it runs out of room and accounts for a replaced entry only once. It refuses entries that cannot
 * fit, and each Find counts as exactly one hit or one miss. A last test runs Find and Insert from
 * several threads and checks that sizes and counters still add up.
 */
#include "service/AnswerCache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace service {
namespace {

// Builds a PNG answer whose body is `bytes` copies of `fill`, so a found entry can be matched to
// what was inserted.
std::shared_ptr<const Answer> Image(std::size_t bytes, char fill = 'x') {
  auto answer = std::make_shared<Answer>();
  answer->contentType = "image/png";
  answer->body.assign(bytes, fill);
  return answer;
}

// Room for two 1,000-byte answers and their bookkeeping, not for three.
constexpr std::size_t kTwoEntries = 2 * 1000 + 2 * 512;

TEST(AnswerCache, EvictsTheLeastRecentlyUsed) {
  AnswerCache cache(kTwoEntries);
  cache.Insert("a", Image(1000, 'a'));
  cache.Insert("b", Image(1000, 'b'));
  ASSERT_NE(cache.Find("a"), nullptr);  // a is now the most recent
  // There is no room for a third entry, so b goes: it is the entry least recently found or
  // inserted, since a was found just before.
  cache.Insert("c", Image(1000, 'c'));
  EXPECT_EQ(cache.Find("b"), nullptr);
  ASSERT_NE(cache.Find("a"), nullptr);
  EXPECT_EQ(cache.Find("a")->body, std::string(1000, 'a'));
  EXPECT_NE(cache.Find("c"), nullptr);
  EXPECT_LE(cache.SizeBytes(), kTwoEntries);
  // The finds of a (three times) and of c hit; only the find of b misses.
  EXPECT_EQ(cache.Hits(), 4u);
  EXPECT_EQ(cache.Misses(), 1u);
}

TEST(AnswerCache, ReplacesAnEntryWithoutCountingItTwice) {
  AnswerCache cache(kTwoEntries);
  cache.Insert("a", Image(1000));
  const std::size_t one = cache.SizeBytes();
  cache.Insert("a", Image(10, 'n'));
  EXPECT_LT(cache.SizeBytes(), one);
  EXPECT_EQ(cache.Find("a")->body, std::string(10, 'n'));
  cache.Insert("b", Image(1000));
  // If the old 10-byte a were still counted after this replacement, the total would exceed two
  // entries and b would be evicted.
  cache.Insert("a", Image(1000));
  EXPECT_NE(cache.Find("b"), nullptr) << "two entries fit, whatever was replaced";
}

TEST(AnswerCache, StoresNothingThatDoesNotFit) {
  AnswerCache none(0);
  none.Insert("a", Image(1));
  EXPECT_EQ(none.Find("a"), nullptr);
  EXPECT_EQ(none.SizeBytes(), 0u);

  AnswerCache small(kTwoEntries);
  small.Insert("a", Image(100));
  // Its body alone takes the whole capacity, so with bookkeeping it can never fit.
  small.Insert("huge", Image(kTwoEntries));
  EXPECT_EQ(small.Find("huge"), nullptr);
  EXPECT_NE(small.Find("a"), nullptr) << "an answer too big to store evicts nothing";
  small.Insert("null", nullptr);
  EXPECT_EQ(small.Find("null"), nullptr);
}

TEST(AnswerCache, StaysConsistentUnderConcurrentUse) {
  AnswerCache cache(8 * 1024);
  constexpr int kThreads = 4, kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Keys run from 0 to 39, and each key's body is 100 + key bytes, so any answer found can
        // be checked against its key.
        const std::string key = std::to_string((i * 7 + t) % 40);
        if (auto found = cache.Find(key)) {
          EXPECT_EQ(found->body.size(), 100u + std::stoul(key));
        } else {
          cache.Insert(key, Image(100 + std::stoul(key)));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Each round makes exactly one Find, so the counters must sum to threads times rounds with
  // nothing lost to races.
  EXPECT_EQ(cache.Hits() + cache.Misses(), static_cast<std::size_t>(kThreads * kRounds));
  EXPECT_LE(cache.SizeBytes(), 8u * 1024);
  EXPECT_GT(cache.Hits(), 0u);
}

}  // namespace
}  // namespace service
