#include "AllocationLimit.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> limit{static_cast<std::size_t>(-1)};
std::atomic<std::size_t> refused{0};

void* Allocate(std::size_t size) {
  if (size > limit.load(std::memory_order_relaxed)) {
    refused.fetch_add(1, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size != 0 ? size : 1)) {
    return p;
  }
  throw std::bad_alloc();
}

}  // namespace

namespace imaging::test {

AllocationLimit::AllocationLimit(std::size_t bytes) {
  refused.store(0);
  limit.store(bytes);
}

AllocationLimit::~AllocationLimit() { limit.store(static_cast<std::size_t>(-1)); }

std::size_t AllocationLimit::Refused() const { return refused.load(); }

}  // namespace imaging::test

// The replaceable forms without an alignment, all on malloc and free, so that every new and delete of this
// binary pairs with its own kind (the sanitizers' versions of the rest stay in use, and pair among themselves).
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
