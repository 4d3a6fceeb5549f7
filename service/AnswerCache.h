// A bounded cache of finished answers, shared by all request threads.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "service/Answer.h"

namespace service {

// Thread-safe LRU bounded in bytes (the keys, bodies and headers of its entries, plus a fixed overhead per
// entry). Capacity 0 stores nothing. An answer bigger than the capacity is not stored.
class AnswerCache {
 public:
  explicit AnswerCache(std::size_t capacityBytes);

  // The answer stored under `key` (and marks it most recently used), or null. Counts a hit or a miss.
  std::shared_ptr<const Answer> Find(const std::string& key);
  // Stores `answer` under `key`, replacing what was there, and evicts the least recently used entries
  // until the cache fits its capacity again. A null answer is ignored.
  void Insert(const std::string& key, std::shared_ptr<const Answer> answer);

  std::size_t SizeBytes() const;
  std::size_t Hits() const;
  std::size_t Misses() const;

  // All the counts at one moment.
  struct Counts {
    std::size_t hits = 0, misses = 0;
    std::size_t bytes = 0;    // as SizeBytes
    std::size_t entries = 0;  // answers stored
  };
  Counts Snapshot() const;

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const Answer> answer;
    std::size_t bytes = 0;
  };
  using List = std::list<Entry>;

  void EvictToFit();  // mutex held

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  List lru_;  // most recently used first
  std::unordered_map<std::string_view, List::iterator> index_;  // views into the entries' keys
  std::size_t size_ = 0;
  std::size_t hits_ = 0;
  std::size_t misses_ = 0;
};

}  // namespace service
