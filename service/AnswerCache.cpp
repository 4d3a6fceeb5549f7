#include "service/AnswerCache.h"

namespace service {

AnswerCache::AnswerCache(std::size_t capacityBytes) : capacity_(capacityBytes) {}

std::shared_ptr<const Answer> AnswerCache::Find(const std::string&) {
  std::lock_guard lock(mutex_);
  ++misses_;
  return nullptr;
}

void AnswerCache::Insert(const std::string&, std::shared_ptr<const Answer>) {}

void AnswerCache::EvictToFit() {}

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

}  // namespace service
