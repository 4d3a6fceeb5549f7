/*
 * Tests LoopbackHttpServer through a plain socket client: what a request records, the exact bytes
 * of a reply's head, the error statuses for bad requests, replies cut short by closeAfter or
 * without a length, and that destroying the server frees a stalled connection. Each test builds
 * its own server on a system-picked port, so tests do not share state.
 */
#include "tests/support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

using testsupport::AlwaysReply;
using testsupport::HttpReply;
using testsupport::HttpRequest;
using testsupport::LoopbackHttpServer;

// A plain client: one connection, reads with a 5 s time-out so a broken server fails the test, not hangs it.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // SO_RCVTIMEO makes recv fail after 5 s of silence, which ends Read's loop instead of blocking
    // it.
    timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect");
    }
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // ASSERT_EQ inside a void method only returns from Send, not from the calling test.
  void Send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }

  // Reads until `count` bytes arrived, the server closed, or 5 s of silence.
  std::string Read(std::size_t count = std::string::npos) {
    std::string bytes;
    char chunk[4096];
    while (bytes.size() < count) {
      // Never asks for more than `count` still needs, so a bounded read does not wait on bytes the
      // server has not sent.
      const ssize_t got = ::recv(fd_, chunk, std::min(sizeof chunk, count - bytes.size()), 0);
      if (got <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
  }

 private:
  int fd_;
};

TEST(LoopbackHttpServer, RecordsTheRequestAndSendsAClosedReplyWithItsLength) {
  HttpReply reply;
  reply.status = 404;
  reply.headers = {{"Content-Type", "text/plain"}};
  reply.body = "not here";
  LoopbackHttpServer server(AlwaysReply(reply));
  Client client(server.Port());
  // The doubled space and the trailing space around "two words" check that values are trimmed, and
  // the mixed-case name that names are kept as sent.
  client.Send("POST /chart?a=b%20c HTTP/1.1\r\nHost: x\r\nx-Mixed-Case:  two words \r\nContent-Length: 4\r\n\r\nbody");
  // The server's Content-Length comes after the handler's own headers and Connection: close comes
  // last.
  EXPECT_EQ(client.Read(),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 8\r\nConnection: close\r\n\r\n"
            "not here");

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/chart?a=b%20c");
  ASSERT_EQ(requests[0].headers.size(), 3u);
  EXPECT_EQ(requests[0].headers[1].first, "x-Mixed-Case");
  EXPECT_EQ(requests[0].headers[1].second, "two words");
  EXPECT_TRUE(requests[0].HasHeader("X-MIXED-CASE"));
  EXPECT_FALSE(requests[0].HasHeader("Accept"));
  EXPECT_EQ(requests[0].Header("host"), "x");
  EXPECT_EQ(requests[0].body, "body");
}

TEST(LoopbackHttpServer, BadRequestsGetAnErrorStatus) {
  struct Case {
    const char* what;
    std::string request;
    const char* statusLine;
  };
  const Case cases[] = {
      {"a handler that throws", "GET /throw HTTP/1.1\r\n\r\n", "HTTP/1.1 500 "},
      {"no version", "GET /\r\n\r\n", "HTTP/1.1 400 "},
      {"a header without a colon", "GET / HTTP/1.1\r\nnonsense\r\n\r\n", "HTTP/1.1 400 "},
      {"a head over 64 KiB", "GET / HTTP/1.1\r\nX: " + std::string(70 * 1024, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The handler always throws, so only the first case reaches it; the others fail in parsing and
    // never call it.
    LoopbackHttpServer server([](const HttpRequest&) -> HttpReply { throw std::runtime_error("handler failed"); });
    Client client(server.Port());
    client.Send(c.request);
    const std::string answer = client.Read();
    EXPECT_EQ(answer.rfind(c.statusLine, 0), 0u) << answer.substr(0, 40);
  }
}

TEST(LoopbackHttpServer, ThrowingHandlerGivesItsTextAsThe500Body) {
  LoopbackHttpServer server([](const HttpRequest&) -> HttpReply { throw std::runtime_error("handler failed"); });
  Client client(server.Port());
  client.Send("GET / HTTP/1.1\r\n\r\n");
  const std::string answer = client.Read();
  // "handler failed" is 14 characters, the tail of the 500 body.
  EXPECT_EQ(answer.substr(answer.size() - 14), "handler failed");
}

TEST(LoopbackHttpServer, CutRepliesAnnounceTheWholeBody) {
  struct Case {
    const char* what;
    std::size_t stallAfter, closeAfter;
    bool sendContentLength;
    std::string expectedEnd;
  };
  const Case cases[] = {
      {"close after 3", std::string::npos, 3, true, "Content-Length: 10\r\nConnection: close\r\n\r\n012"},
      {"no length", std::string::npos, std::string::npos, false, "200 OK\r\nConnection: close\r\n\r\n0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpReply reply;
    reply.body = "0123456789";
    reply.stallAfter = c.stallAfter;
    reply.closeAfter = c.closeAfter;
    reply.sendContentLength = c.sendContentLength;
    LoopbackHttpServer server(AlwaysReply(reply));
    Client client(server.Port());
    client.Send("GET / HTTP/1.1\r\n\r\n");
    const std::string answer = client.Read();
    ASSERT_GE(answer.size(), c.expectedEnd.size());
    EXPECT_EQ(answer.substr(answer.size() - c.expectedEnd.size()), c.expectedEnd);
  }
}

// A stalled connection holds the server's thread until the server stops; stopping must release it at once.
TEST(LoopbackHttpServer, StoppingReleasesAStalledConnection) {
  HttpReply reply;
  reply.body = "0123456789";
  reply.stallAfter = 3;
  auto server = std::make_unique<LoopbackHttpServer>(AlwaysReply(reply));
  Client client(server->Port());
  client.Send("GET / HTTP/1.1\r\n\r\n");
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n";
  // Reads exactly the head and the three bytes sent before the stall, since waiting for a close
  // here would last until the 5 s time-out.
  EXPECT_EQ(client.Read(head.size() + 3), head + "012");
  // Destroying the server wakes the stalled thread through the wake pipe; without that, the join
  // in the destructor would block.
  server.reset();
  EXPECT_EQ(client.Read(), "") << "the connection is closed, nothing more was sent";
}

}  // namespace
