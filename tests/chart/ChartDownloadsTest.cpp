#include "chart/ChartDownloads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/Error.h"
#include "tests/chart/ChartTesting.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/SilentSocket.h"

namespace {

using namespace std::chrono_literals;
using charttesting::Limits;
using charttesting::Reply;
using charttesting::ScopedEnv;
using charttesting::Text;
using testsupport::HttpReply;
using testsupport::HttpRequest;
using testsupport::LoopbackHttpServer;


// Runs the downloads until none is left (or a minute has gone by, for a test that would otherwise hang).
std::map<std::uint64_t, chart::ChartDownloads::Ended> RunToTheEnd(chart::ChartDownloads& downloads) {
  std::map<std::uint64_t, chart::ChartDownloads::Ended> ended;
  for (int round = 0; downloads.Running() > 0 && round < 600; ++round) {
    for (chart::ChartDownloads::Ended& end : downloads.Run(100ms)) ended[end.tag] = std::move(end);
  }
  return ended;
}

// The body names the request's own target, so that an answer that reached the wrong stream shows.
HttpReply EchoTarget(const HttpRequest& request) { return Reply(200, "answer to " + request.target); }

class ChartDownloadsTest : public ::testing::Test {
 protected:
  ScopedEnv noProxy_{"no_proxy", "127.0.0.1"};
};

// Forty downloads, four at a time: each answer lands in its own stream, and the connections are kept
// between them, never more than four at once.
TEST_F(ChartDownloadsTest, KeepsAtMostItsConnectionsOpenAndReusesThem) {
  LoopbackHttpServer server(EchoTarget, LoopbackHttpServer::Connections::Keep);
  chart::ChartDownloads downloads(4, Limits());
  ASSERT_TRUE(downloads.Ready());
  std::vector<base::MemoryStream> streams(40);
  std::size_t next = 0;
  std::map<std::uint64_t, chart::ChartDownloads::Ended> ended;
  for (int round = 0; ended.size() < streams.size() && round < 600; ++round) {
    while (downloads.Running() < 4 && next < streams.size()) {
      ASSERT_TRUE(downloads.Start(next, server.Url("/chart?n=" + std::to_string(next)), streams[next]));
      ++next;
    }
    for (chart::ChartDownloads::Ended& end : downloads.Run(100ms)) ended[end.tag] = std::move(end);
  }
  ASSERT_EQ(ended.size(), streams.size());
  for (std::size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(ended[i].result.complete);
    EXPECT_EQ(ended[i].result.status, 200);
    EXPECT_EQ(Text(streams[i]), "answer to /chart?n=" + std::to_string(i));
  }
  std::set<std::size_t> connections;
  for (const HttpRequest& request : server.Requests()) connections.insert(request.connection);
  EXPECT_EQ(server.Requests().size(), streams.size());
  EXPECT_LE(connections.size(), 4u);
}

// The same request as the window's own download sends: a GET with no User-Agent or Accept header.
TEST_F(ChartDownloadsTest, SendsTheRequestTheWindowSends) {
  LoopbackHttpServer server(EchoTarget);
  chart::ChartDownloads downloads(4, Limits());
  base::MemoryStream stream;
  ASSERT_TRUE(downloads.Start(7, server.Url("/chart?chs=300x300&chl=a"), stream));
  auto ended = RunToTheEnd(downloads);
  ASSERT_EQ(ended.count(7), 1u);
  ASSERT_EQ(server.Requests().size(), 1u);
  const HttpRequest request = server.Requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_FALSE(request.HasHeader("User-Agent"));
  EXPECT_FALSE(request.HasHeader("Accept"));
}

// A connection kept from the answer before has no connect time of its own: the stall clock must run on it
// all the same.
TEST_F(ChartDownloadsTest, SilenceOnAKeptConnectionEndsAtTheStallTimeOut) {
  LoopbackHttpServer server(
      [](const HttpRequest& request) {
        HttpReply reply = Reply(200, "whole answer");
        if (request.target == "/second") reply.stallAfter = 0;
        return reply;
      },
      LoopbackHttpServer::Connections::Keep);
  chart::ChartDownloads downloads(1, Limits(300ms));
  base::MemoryStream first;
  base::MemoryStream second;
  ASSERT_TRUE(downloads.Start(1, server.Url("/first"), first));
  auto ended = RunToTheEnd(downloads);
  ASSERT_TRUE(ended[1].result.complete);
  ASSERT_TRUE(downloads.Start(2, server.Url("/second"), second));
  ended = RunToTheEnd(downloads);
  ASSERT_EQ(ended.count(2), 1u);
  EXPECT_FALSE(ended[2].result.complete);
  EXPECT_EQ(ended[2].result.failure, "No data arrived for 300 ms");
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1].connection, server.Requests()[0].connection);
}

TEST_F(ChartDownloadsTest, RefusedAndTooLargeDownloadsEndWithTheirOwnResults) {
  const testsupport::SilentSocket closed(false);
  LoopbackHttpServer large(testsupport::AlwaysReply(Reply(200, std::string(2000, 'x'))));
  chart::DownloadLimits limits = Limits();
  limits.maxBody = 1000;
  chart::ChartDownloads downloads(4, limits);
  base::MemoryStream refusedStream;
  base::MemoryStream largeStream;
  ASSERT_TRUE(downloads.Start(1, closed.Address("http"), refusedStream));
  ASSERT_TRUE(downloads.Start(2, large.Url("/big"), largeStream));
  auto ended = RunToTheEnd(downloads);
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_FALSE(ended[1].result.complete);
  EXPECT_TRUE(ended[1].result.refused);
  EXPECT_TRUE(refusedStream.Empty());
  ASSERT_TRUE(ended[2].error);
  EXPECT_THROW(std::rethrow_exception(ended[2].error), base::StreamError);
}

TEST_F(ChartDownloadsTest, AbandonedDownloadsNeverComeBack) {
  const testsupport::SilentSocket silent(true);
  chart::ChartDownloads downloads(4, Limits());
  base::MemoryStream stream;
  ASSERT_TRUE(downloads.Start(1, silent.Address("http"), stream));
  downloads.Run(10ms);
  downloads.AbandonAll();
  EXPECT_EQ(downloads.Running(), 0u);
  EXPECT_TRUE(downloads.Run(10ms).empty());
  // The tag is free again.
  EXPECT_TRUE(downloads.Start(1, silent.Address("http"), stream));
}

}  // namespace
