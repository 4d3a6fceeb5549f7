/*
 * Keeps finished answers in a list ordered by last use, plus a hash index of views into each list
 * entry's key, both under one mutex. Find moves a hit to the front. Insert puts a new entry at the
 * front, and EvictToFit drops entries from the back until the byte total fits the capacity.
 */
#include "service/AnswerCache.h"

namespace service {
namespace {

// What an entry costs besides its bytes: list and hash nodes, the Answer and its strings.
constexpr std::size_t kEntryOverhead = 256;

// Counts the fixed overhead plus the variable strings. A 1000-byte body under a 40-byte key, with
// contentType "image/png" and no headers, costs 256 + 40 + 1000 + 9 = 1305 bytes.
std::size_t EntryBytes(const std::string& key, const Answer& answer) {
  std::size_t bytes = kEntryOverhead + key.size() + answer.body.size() + answer.contentType.size();
  for (const auto& [name, value] : answer.headers) bytes += name.size() + value.size();
  return bytes;
}

}  // namespace

AnswerCache::AnswerCache(std::size_t capacityBytes) : capacity_(capacityBytes) {}

std::shared_ptr<const Answer> AnswerCache::Find(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = index_.find(std::string_view(key));
  if (found == index_.end()) {
    ++misses_;
    return nullptr;
  }
  ++hits_;
  lru_.splice(lru_.begin(), lru_, found->second);
  return found->second->answer;
}

void AnswerCache::Insert(const std::string& key, std::shared_ptr<const Answer> answer) {
  if (!answer) return;
  // The size is computed before locking, so the lock covers only the list and index changes.
  const std::size_t bytes = EntryBytes(key, *answer);
  std::lock_guard lock(mutex_);
  if (const auto found = index_.find(std::string_view(key)); found != index_.end()) {
    size_ -= found->second->bytes;
    lru_.erase(found->second);
    index_.erase(found);
  }
  // The old entry was already removed, so an oversized replacement leaves nothing stored under the
  // key.
  if (bytes > capacity_) return;
  lru_.push_front(Entry{key, std::move(answer), bytes});
  // The index key views the string inside the list node, which std::list never moves, so the view
  // stays valid until that entry is erased.
  index_.emplace(std::string_view(lru_.front().key), lru_.begin());
  size_ += bytes;
  EvictToFit();
}

void AnswerCache::EvictToFit() {
  while (size_ > capacity_ && !lru_.empty()) {
    const Entry& oldest = lru_.back();
    size_ -= oldest.bytes;
    index_.erase(std::string_view(oldest.key));
    lru_.pop_back();
  }
}

std::size_t AnswerCache::SizeBytes() const {
  std::lock_guard lock(mutex_);
  return size_;
}

std::size_t AnswerCache::Hits() const {
  std::lock_guard lock(mutex_);
  return hits_;
}

std::size_t AnswerCache::Misses() const {
  std::lock_guard lock(mutex_);
  return misses_;
}

AnswerCache::Counts AnswerCache::Snapshot() const {
  std::lock_guard lock(mutex_);
  return Counts{hits_, misses_, size_, index_.size()};
}

}  // namespace service
