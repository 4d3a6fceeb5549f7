#include "service/http/Callbacks.h"

#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "service/http/AccessLog.h"
#include "service/http/ForwardedFor.h"
#include "service/http/Framing.h"
#include "service/http/Front.h"
#include "service/http/RequestHeaders.h"
#include "service/http/ServiceMetrics.h"

// The raw query comes from the request-line callback (MHD_OPTION_URI_LOG_CALLBACK), which sees the target
// before libmicrohttpd splits and decodes it: the parser gets the bytes exactly as sent.
//
// Answers are queued on the handler's last call, when the request is complete: an answer queued earlier
// makes libmicrohttpd close the connection after it (which is what the early 413/414/503 answers want).
//
// 304: libmicrohttpd 0.9.75 writes "Content-Length: 0" into every 304 and has no way to leave it out
// (with MHD_RF_INSANITY_HEADER_CONTENT_LENGTH a length of our own comes as a second header beside it).
// Strictly a 304 may only carry the length of the 200; caches do not take Content-Length from a 304 (they
// keep the stored one) and browsers ignore it, so the answer stands as libmicrohttpd frames it.

namespace service {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Set on a worker thread while the handler closes the connection of a queued client that has gone: the
// "internal error" libmicrohttpd then reports for it is none.
thread_local bool tClosingOnPurpose = false;

struct ResponseDeleter {
  void operator()(MHD_Response* response) const { MHD_destroy_response(response); }
};
using ResponsePtr = std::unique_ptr<MHD_Response, ResponseDeleter>;

void FreeAnswer(void* answer) { delete static_cast<Answer*>(answer); }

// Queues `answer` as the request's response (sent once the request is whole, or at once with the
// connection closed after it when the request is not).
MHD_Result SendAnswer(Front& front, MHD_Connection* connection, RequestState& request, Answer answer) {
  request.answered = true;
  auto owned = std::make_unique<Answer>(std::move(answer));
  ResponsePtr response(MHD_create_response_from_buffer_with_free_callback_cls(
      owned->body.size(), owned->body.data(), &FreeAnswer, owned.get()));
  if (!response) return MHD_NO;
  const Answer& sent = *owned.release();  // the response owns it now
  bool ok = sent.contentType.empty() ||  // a 304 has none
            MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE, sent.contentType.c_str()) ==
                MHD_YES;
  for (const auto& [name, value] : sent.headers)
    ok = ok && MHD_add_response_header(response.get(), name.c_str(), value.c_str()) == MHD_YES;
  if (front.stopping)
    ok = ok && MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONNECTION, "close") == MHD_YES;
  if (!ok) return MHD_NO;
  request.status = sent.status;
  request.format = sent.format;
  request.bytes = request.method == MHD_HTTP_METHOD_HEAD ? 0 : sent.body.size();
  return MHD_queue_response(connection, static_cast<unsigned>(sent.status), response.get());
}

// The scheduler's key for the request's client (see HttpServerOptions::trustForwardedFor). `forwarded` holds
// the key when it comes from the request.
std::string_view ClientOf(const Front& front, MHD_Connection* connection, const RequestState& request,
                          std::string& forwarded) {
  if (front.options.trustForwardedFor) {
    forwarded = LastForwardedForLine(connection);
    const std::string_view client = LastForwardedClient(forwarded);
    if (!client.empty()) {
      forwarded = std::string("f").append(client);  // apart from every peer key, which starts 4, 6 or -
      return forwarded;
    }
  }
  return request.connection != nullptr ? std::string_view(request.connection->peerKey) : std::string_view("-");
}

// The handler's call after RenderOrDefer deferred the answer, after a resume, or (should libmicrohttpd call
// it early) while the render is pending.
MHD_Result ContinueDeferred(Front& front, MHD_Connection* connection, RequestState& request) {
  switch (request.stage.load(std::memory_order_acquire)) {
    case RequestState::Stage::AnswerReady:
      return SendAnswer(front, connection, request, std::move(request.ready));
    case RequestState::Stage::ClientGone:
      // This relies on libmicrohttpd 0.9.75 reporting the MHD_NO below as "Application reported internal
      // error" through LogLibraryMessage on this same thread, right after this handler returns and before
      // any other message of this thread: LogLibraryMessage takes the flag back with the next message it
      // gets here, whatever it is, so a flag that no message followed would hide at most one real "internal
      // error" of a later request on this thread.
      tClosingOnPurpose = true;
      return MHD_NO;  // libmicrohttpd closes the connection
    case RequestState::Stage::Deferring: {
      std::string forwarded;
      const std::string_view client = ClientOf(front, connection, request, forwarded);
      if (std::optional<Answer> refused = front.pool->QueueRender(connection, request, client))
        return SendAnswer(front, connection, request, std::move(*refused));
      return MHD_YES;
    }
    case RequestState::Stage::Queued:
    case RequestState::Stage::Reading:
      break;
  }
  MHD_suspend_connection(connection);  // its resume is still to come
  return MHD_YES;
}

// Makes a deferred answer at once without a pool, or when it is cheap and nothing is queued; otherwise
// leaves it for the handler's next call, which queues it (ContinueDeferred). That call comes at once:
// libmicrohttpd calls the handler again for a whole request that has no answer yet. Suspending only then
// matters: a connection suspended in the call that completes its request keeps libmicrohttpd's "waiting to
// read" state (0.9.75 does not update the state of a suspended connection), and on resume libmicrohttpd
// reads before it calls the handler, so the end of stream of a client that has half-closed meanwhile closes
// the connection unanswered. Suspended from the next call, the connection waits for the application, and is
// answered first.
MHD_Result RenderOrDefer(Front& front, MHD_Connection* connection, RequestState& request, const char* version,
                         DeferredAnswer deferred) {
  if (!front.pool || (deferred.cost <= front.options.inlineRenderCost && front.pool->Queued() == 0)) {
    Answer answer = deferred.make();
    if (front.metrics) front.metrics->Rendered();
    return SendAnswer(front, connection, request, std::move(answer));
  }
  request.deferred = std::move(deferred);
  request.http11 = std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0;
  request.stage.store(RequestState::Stage::Deferring, std::memory_order_relaxed);
  return MHD_YES;
}

// The length of the target as the client sent it. libmicrohttpd 0.9.75 parses the request line in place: the
// target handed to the request-line callback and the version handed to the access handler point into the same
// buffer, the version right after the target and the space that ended it, so their distance is the target's
// real length even when a NUL byte inside it cuts the C string ("chl=hi\0x" reads as "chl=hi"). (By the
// access handler's call the bytes in between are no longer the target's: libmicrohttpd has split and decoded
// its query in place.) Should a libmicrohttpd keep them apart, the C string is all there is.
std::size_t SentTargetLength(const RequestState& request, const char* version) {
  const auto start = reinterpret_cast<std::uintptr_t>(request.sentTarget);
  const auto end = reinterpret_cast<std::uintptr_t>(version);
  if (request.sentTarget == nullptr || end <= start + request.target.size() || end - start > kConnectionMemory)
    return request.target.size();
  return end - start - 1;
}

// The handler's first call, with the headers in: the framing checks, for every request but a connection's first,
// whose head the head gate has checked already, from its bytes as sent.
MHD_Result HeadersArrived(Front& front, MHD_Connection* connection, RequestState& request, const char* method,
                          const char* version) {
  request.headersSeen = true;
  request.method = method;
  if (request.framingChecked) return MHD_YES;
  // A target cut short by a NUL is checked with NULs for what was cut off: what the checks need of it.
  std::string cutShort;
  std::string_view target = request.target;
  if (const std::size_t sent = SentTargetLength(request, version); sent > target.size()) {
    cutShort = request.target;
    cutShort.resize(sent, '\0');
    target = cutShort;
  }
  const std::size_t lineBytes = request.method.size() + 1 + target.size() + 1 + std::strlen(version) + 2;
  const HeaderFacts facts = HeaderFactsOf(connection, lineBytes);
  if (std::optional<Answer> refusal = CheckFraming({request.method, target, version, &facts}))
    return SendAnswer(front, connection, request, std::move(*refusal));
  return MHD_YES;
}

// The handler's call once the request is whole: the answer, sent at once or deferred for rendering.
MHD_Result RequestArrived(Front& front, MHD_Connection* connection, RequestState& request, const char* url,
                          const char* version) {
  // The deadline no longer applies.
  if (request.connection != nullptr) request.connection->awaitingSince = 0;
  if (request.bodyTooLarge) return SendAnswer(front, connection, request, BodyTooLarge());

  const std::string_view target = request.target;
  const std::size_t mark = target.find('?');
  const std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
  const std::string ifNoneMatch = JoinedIfNoneMatch(connection);
  std::variant<Answer, DeferredAnswer> answer;
  try {
    const std::string_view contentType = request.method == MHD_HTTP_METHOD_POST ? ContentTypeOf(connection) : "";
    answer = front.options.handler(
        ServiceRequest{request.method, OriginPath(url), query, request.body, ifNoneMatch, contentType});
  } catch (const std::exception& error) {
    answer = TextAnswer(MHD_HTTP_INTERNAL_SERVER_ERROR, std::string("internal error: ") + error.what());
  } catch (...) {
    answer = TextAnswer(MHD_HTTP_INTERNAL_SERVER_ERROR, "internal error");
  }
  if (auto* deferred = std::get_if<DeferredAnswer>(&answer))
    return RenderOrDefer(front, connection, request, version, std::move(*deferred));
  return SendAnswer(front, connection, request, std::move(std::get<Answer>(answer)));
}

MHD_Result Access(Front& front, MHD_Connection* connection, const char* url, const char* method,
                  const char* version, const char* uploadData, std::size_t* uploadDataSize, RequestState* request) {
  if (request == nullptr) return MHD_NO;  // the request-line callback ran out of memory
  if (request->stage.load(std::memory_order_acquire) != RequestState::Stage::Reading)
    return ContinueDeferred(front, connection, *request);
  if (request->answered) {  // an early answer is queued; the rest of the body is not wanted
    *uploadDataSize = 0;
    return MHD_YES;
  }
  if (!request->headersSeen) return HeadersArrived(front, connection, *request, method, version);
  if (*uploadDataSize == 0) return RequestArrived(front, connection, *request, url, version);

  if (!request->bodyTooLarge) {
    if (request->body.size() + *uploadDataSize > kMaxPostBody) {
      request->bodyTooLarge = true;
      request->body = std::string();
    } else {
      request->body.append(uploadData, *uploadDataSize);
    }
  }
  *uploadDataSize = 0;
  return MHD_YES;
}

void ConnectionStarted(Front& front, MHD_Connection* connection, void** socketContext) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  const int fd = info != nullptr ? info->connect_fd : -1;
  *socketContext = nullptr;
  try {
    auto state = std::make_unique<Connection>();
    state->fd = fd;
    state->peerKey = PeerKey(connection);
    front.connections.Add(*state);
    *socketContext = state.release();
  } catch (...) {
    // Untracked, the connection would escape the request deadline: end it now.
    front.connections.ForgetHandOver(fd);
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    return;
  }
  front.watcher.Watch(fd, static_cast<Connection*>(*socketContext)->serial);
}

// One access log line; a line that cannot be made or written must not take the worker thread down.
void LogAccess(const Front& front, MHD_Connection* connection, RequestState& request,
               MHD_RequestTerminationCode termination) noexcept {
  try {
    AccessRecord record;
    record.time = request.wallStart;
    record.peer = PeerText(connection);
    record.method = std::move(request.method);
    record.target = std::move(request.target);
    // An answer that did not go out whole (the client left, the service stopped) was not sent.
    const bool sent = termination == MHD_REQUEST_TERMINATED_COMPLETED_OK;
    record.status = sent ? request.status : 0;
    record.bytes = sent ? request.bytes : 0;
    record.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - request.start);
    front.options.accessLog(record);
  } catch (...) {
  }
}

}  // namespace

void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                  MHD_ConnectionNotificationCode code) noexcept {
  auto& front = *static_cast<Front*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    ConnectionStarted(front, connection, socketContext);
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    std::unique_ptr<Connection> state(static_cast<Connection*>(*socketContext));
    *socketContext = nullptr;
    if (state) front.connections.Remove(*state);
    state.reset();
    front.ConnectionReleased();
  }
}

void* OnRequestLine(void* cls, const char* uri, MHD_Connection* connection) noexcept {
  auto& front = *static_cast<Front*>(cls);
  try {
    auto request = std::make_unique<RequestState>();
    if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT))
      request->connection = static_cast<Connection*>(info->socket_context);
    if (request->connection != nullptr) {
      request->connection->requestStarted = true;
      request->framingChecked = std::exchange(request->connection->firstRequest, false);
    }
    request->target = uri;
    request->sentTarget = uri;
    request->start = SteadyClock::now();
    request->wallStart = std::chrono::system_clock::now();
    front.RequestStarted();
    if (front.metrics) front.metrics->RequestStarted();
    return request.release();
  } catch (...) {
    return nullptr;
  }
}

MHD_Result OnAccess(void* cls, MHD_Connection* connection, const char* url, const char* method,
                    const char* version, const char* uploadData, std::size_t* uploadDataSize,
                    void** requestContext) noexcept {
  try {
    return Access(*static_cast<Front*>(cls), connection, url, method, version, uploadData, uploadDataSize,
                  static_cast<RequestState*>(*requestContext));
  } catch (...) {
    return MHD_NO;  // libmicrohttpd closes the connection
  }
}

void OnCompleted(void* cls, MHD_Connection* connection, void** requestContext,
                 MHD_RequestTerminationCode termination) noexcept {
  auto& front = *static_cast<Front*>(cls);
  std::unique_ptr<RequestState> request(static_cast<RequestState*>(*requestContext));
  *requestContext = nullptr;
  if (!request) return;
  if (Connection* const state = request->connection) {
    state->awaitingSince = SteadyNanoseconds();
    state->requestStarted = false;
    if (termination == MHD_REQUEST_TERMINATED_COMPLETED_OK) state->served = true;
  }
  if (front.metrics)
    front.metrics->RequestFinished(request->status, request->format, SteadyClock::now() - request->start);
  if (front.options.accessLog) LogAccess(front, connection, *request, termination);
  request.reset();
  front.RequestEnded();
}

void LogLibraryMessage(void*, const char* format, va_list arguments) noexcept {
  // libmicrohttpd's messages end with a newline of their own.
  char line[512];
  std::vsnprintf(line, sizeof line, format, arguments);
  if (std::exchange(tClosingOnPurpose, false) && std::strncmp(line, "Application reported internal error", 35) == 0)
    return;
  std::fprintf(stderr, "vantile-chartd: libmicrohttpd: %s", line);
}

}  // namespace service
