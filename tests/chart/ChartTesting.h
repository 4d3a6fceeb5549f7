#pragma once

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "base/MemoryStream.h"
#include "chart/DownloadToStream.h"
#include "tests/support/LoopbackHttpServer.h"

namespace charttesting {

inline std::string Text(const base::MemoryStream& stream) {
  return {reinterpret_cast<const char*>(stream.Data()), stream.Size()};
}

// Limits generous enough for a loaded machine; the tests that provoke a stall shorten its time-out.
inline chart::DownloadLimits Limits(std::chrono::milliseconds stallTimeout = std::chrono::seconds(5)) {
  chart::DownloadLimits limits;
  limits.connectTimeout = std::chrono::seconds(5);
  limits.stallTimeout = stallTimeout;
  return limits;
}

inline testsupport::HttpReply Reply(int status, std::string body) {
  testsupport::HttpReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// Sets an environment variable for the life of the object and puts the old value back afterwards. The tests
// talk to 127.0.0.1, which a proxy of the machine running them must not intercept.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Bytes that differ from their neighbours and do not repeat every 256, so a piece out of order shows.
inline std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  return bytes;
}

}  // namespace charttesting
