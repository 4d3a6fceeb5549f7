#pragma once

#include <cstddef>

namespace imaging::test {

// Memory running out, on purpose. While an AllocationLimit lives, operator new refuses every single request
// of more than `bytes` bytes with std::bad_alloc, as it does when memory is exhausted; smaller requests go
// through, so the failure lands where a growing buffer passes the limit and the error path can still build
// its message. Only a test binary that links AllocationLimit.cpp has this operator new (and the matching
// delete); malloc, and so what the C libraries allocate themselves, is left alone. Limits do not nest.
class AllocationLimit {
 public:
  explicit AllocationLimit(std::size_t bytes);
  ~AllocationLimit();
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;

  // How many requests were refused since this limit began.
  std::size_t Refused() const;
};

}  // namespace imaging::test
