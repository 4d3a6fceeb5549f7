// What the front keeps of one request from its request line to the end of its answer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "service/Answer.h"
#include "service/http/ConnectionTable.h"

namespace service {

struct RequestState {
  Connection* connection = nullptr;  // null when its connection could not be tracked
  std::string target;                // as sent, up to its first NUL
  // Where libmicrohttpd's request line holds the target (see SentTargetLength in Callbacks.cpp); only its
  // address is used.
  const char* sentTarget = nullptr;
  std::chrono::steady_clock::time_point start;
  std::chrono::system_clock::time_point wallStart;
  std::string method;
  bool headersSeen = false;
  bool framingChecked = false;  // by the head gate: it is its connection's first request
  bool answered = false;
  bool bodyTooLarge = false;
  std::string body;
  int status = 0;
  std::string_view format = "none";  // the answer's, a string literal
  std::size_t bytes = 0;

  // Where its deferred answer is. Reading: none (or not yet). Deferring: `deferred` waits for the handler's
  // next call to be queued. Queued is set before the connection is suspended; AnswerReady (with `ready`)
  // and ClientGone (nothing to send: the client has gone, the connection is to be closed) before it is
  // resumed.
  enum class Stage { Reading, Deferring, Queued, AnswerReady, ClientGone };
  std::atomic<Stage> stage{Stage::Reading};
  DeferredAnswer deferred;
  bool http11 = false;  // the request's version: whether an interim 100 may be sent
  Answer ready;
};

}  // namespace service
