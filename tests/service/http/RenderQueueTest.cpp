/*
 * Tests a thread-safe queue of move-only render jobs. Producers call Push, which either stores the
 * job under a ticket or refuses it. Render threads call Take, which blocks until a job arrives or
 * the queue is closed. Cancel, IfQueued and Drain act on jobs that are still queued. Each job is a
 * unique_ptr to a string, so the tests can check who owns it after a refused push, a cancel or a
 * drain. Every threaded test joins its threads before asserting, so no result depends on timing.
 */
#include "service/http/RenderQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace service {
namespace {

// Move-only, like the render pool's jobs (they own a suspended connection).
using Job = std::unique_ptr<std::string>;

Job MakeJob(std::string text) { return std::make_unique<std::string>(std::move(text)); }

// Returns the new ticket. On a refusal the expectation fails and 0 is returned, so the test can
// still run to its end.
RenderTicket PushOrFail(RenderQueue<Job>& queue, const char* client, RenderCost cost, std::string text) {
  Job job = MakeJob(std::move(text));
  // Push takes the job by reference; the refusal tests show it is moved from only when accepted.
  const auto pushed = queue.Push(client, cost, job);
  EXPECT_TRUE(std::holds_alternative<RenderTicket>(pushed));
  return std::holds_alternative<RenderTicket>(pushed) ? std::get<RenderTicket>(pushed) : 0;
}

// Whichever runs first, the push or the take, the render thread gets the job: no timing involved.
TEST(RenderQueue, ATakeWaitingOnAnEmptyQueueGetsTheNextPush) {
  RenderQueue<Job> queue;
  std::optional<RenderQueue<Job>::Taken> taken;
  // The renderer may block in Take before the push or find the job already queued; the join below
  // works either way.
  std::thread renderer([&] { taken = queue.Take(); });
  PushOrFail(queue, "a", 10, "chart");
  renderer.join();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(*taken->job, "chart");
  EXPECT_EQ(taken->render.client, "a");
  EXPECT_EQ(taken->render.cost, 10U);
}

TEST(RenderQueue, CloseEndsEveryWaitingTake) {
  RenderQueue<Job> queue;
  // Atomic because all three renderer threads increment it.
  std::atomic<int> ended{0};
  std::vector<std::thread> renderers;
  for (int i = 0; i < 3; ++i) {
    renderers.emplace_back([&] {
      if (!queue.Take()) ++ended;
    });
  }
  // A renderer that reaches Take only after this finds the queue closed and empty, and returns at
  // once instead of blocking.
  queue.Close();
  for (std::thread& renderer : renderers) renderer.join();
  EXPECT_EQ(ended, 3);
}

TEST(RenderQueue, AfterCloseTheQueuedJobsAreTakenAndPushesRefused) {
  RenderQueue<Job> queue;
  // The dearer job is pushed first, so taking "first" before "second" shows that cost, not
  // arrival, decides the order.
  PushOrFail(queue, "a", 20, "second");
  PushOrFail(queue, "a", 10, "first");
  queue.Close();
  // A second Close changes nothing and does not throw.
  queue.Close();
  Job late = MakeJob("late");
  const auto refused = queue.Push("a", 1, late);
  ASSERT_TRUE(std::holds_alternative<RenderRefusal>(refused));
  EXPECT_EQ(std::get<RenderRefusal>(refused), RenderRefusal::Closed);
  ASSERT_TRUE(late);  // the caller still has it, to answer 503 through it
  EXPECT_EQ(*late, "late");

  auto first = queue.Take();
  auto second = queue.Take();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first->job, "first");
  EXPECT_EQ(*second->job, "second");
  // Closed and empty: Take returns an empty result instead of waiting.
  EXPECT_FALSE(queue.Take());
}

TEST(RenderQueue, ACancelledJobComesBackAndIsNeverTaken) {
  RenderQueue<Job> queue;
  const RenderTicket gone = PushOrFail(queue, "a", 1, "gone");
  PushOrFail(queue, "a", 2, "kept");
  std::optional<Job> back = queue.Cancel(gone);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(**back, "gone");
  // The ticket is forgotten once cancelled, so a repeat cancel finds nothing.
  EXPECT_FALSE(queue.Cancel(gone).has_value());
  EXPECT_EQ(queue.Size(), 1U);
  EXPECT_EQ(queue.QueuedCost(), 2U);
  queue.Close();
  auto taken = queue.Take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken->job, "kept");
  EXPECT_FALSE(queue.Take());
}

// What the HTTP front relies on: the job is stored and onQueued has run before any render thread can take it,
// a queued job can be looked at under the lock (and not once it is taken), and Drain empties the queue.
TEST(RenderQueue, OnQueuedRunsBeforeATakeAndIfQueuedOnlyWhileQueued) {
  RenderQueue<Job> queue;
  // Atomic because the onQueued callback writes it on this thread while the renderer reads it.
  std::atomic<bool> suspended{false};
  // A plain bool is enough here: it is read only after the join.
  bool suspendedWhenTaken = false;
  std::thread renderer([&] {
    auto taken = queue.Take();
    suspendedWhenTaken = taken && suspended;
  });
  Job job = MakeJob("chart");
  RenderTicket seen = 0;
  // The callback gets the ticket and a reference to the job already moved into the queue, not the
  // caller's emptied pointer.
  const auto pushed = queue.Push("a", 10, job, [&](RenderTicket ticket, Job& stored) noexcept {
    seen = ticket;
    suspended = stored && *stored == "chart";
  });
  renderer.join();
  ASSERT_TRUE(std::holds_alternative<RenderTicket>(pushed));
  EXPECT_EQ(std::get<RenderTicket>(pushed), seen);
  EXPECT_TRUE(suspendedWhenTaken);
  EXPECT_FALSE(queue.IfQueued(seen, [](Job&) noexcept {})) << "already taken";

  const RenderTicket waiting = PushOrFail(queue, "a", 1, "waiting");
  int visits = 0;
  // The visitor must run exactly once on the right job; a wrong job would add 100.
  EXPECT_TRUE(queue.IfQueued(waiting, [&](Job& stored) noexcept { visits += *stored == "waiting" ? 1 : 100; }));
  EXPECT_EQ(visits, 1);
  PushOrFail(queue, "b", 2, "other");
  // The order of the drained jobs is not checked, hence the multiset.
  std::vector<Job> drained = queue.Drain();
  std::multiset<std::string> texts;
  for (const Job& left : drained) texts.insert(*left);
  EXPECT_EQ(texts, (std::multiset<std::string>{"other", "waiting"}));
  EXPECT_EQ(queue.Size(), 0U);
  EXPECT_EQ(queue.QueuedCost(), 0U);
  // Drained tickets are gone: neither IfQueued nor Cancel finds them.
  EXPECT_FALSE(queue.IfQueued(waiting, [](Job&) noexcept {}));
  EXPECT_FALSE(queue.Cancel(waiting).has_value());
  queue.Close();
  EXPECT_FALSE(queue.Take());
}

TEST(RenderQueue, ARefusedPushLeavesTheJobWithTheCaller) {
  RenderSchedulerLimits limits;
  // One job per client, so the second push from "a" is refused.
  limits.perClient = 1;
  RenderQueue<Job> queue(limits);
  PushOrFail(queue, "a", 1, "queued");
  Job refused = MakeJob("refused");
  const auto pushed = queue.Push("a", 1, refused);
  ASSERT_TRUE(std::holds_alternative<RenderRefusal>(pushed));
  EXPECT_EQ(std::get<RenderRefusal>(pushed), RenderRefusal::ClientQueueFull);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "refused");
}

// Producers and render threads at once (a bounded run, for the sanitizers): every queued job is taken once.
TEST(RenderQueue, EveryJobIsTakenExactlyOnceUnderConcurrentUse) {
  constexpr int kProducers = 4;
  constexpr int kJobsEach = 300;
  RenderSchedulerLimits limits;
  // The bounds fit every job exactly, so no push is refused however far the renderers fall behind.
  limits.perClient = kJobsEach;
  limits.overall = kProducers * kJobsEach;
  RenderQueue<Job> queue(limits);
  std::mutex takenMutex;
  std::multiset<std::string> taken;
  std::vector<std::thread> renderers;
  for (int i = 0; i < 2; ++i) {
    renderers.emplace_back([&] {
      // Each renderer loops until Take returns empty, which after Close happens only once the
      // queue is empty.
      while (auto next = queue.Take()) {
        std::lock_guard lock(takenMutex);
        taken.insert(*next->job);
      }
    });
  }
  std::atomic<std::size_t> cancelled{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&queue, &cancelled, p] {
      const std::string client = "client " + std::to_string(p);
      for (int j = 0; j < kJobsEach; ++j) {
        Job job = MakeJob(client + " job " + std::to_string(j));
        // Costs cycle through 1 to 7.
        const auto pushed = queue.Push(client, static_cast<RenderCost>(1 + j % 7), job);
        // Inside the lambda a failed ASSERT returns only from that producer.
        ASSERT_TRUE(std::holds_alternative<RenderTicket>(pushed));
        // Either it is still queued and comes back, or a render thread has it already: never both.
        if (j % 5 == 0 && queue.Cancel(std::get<RenderTicket>(pushed))) ++cancelled;
      }
    });
  }
  for (std::thread& producer : producers) producer.join();
  // Close runs only after every producer has joined, so the renderers drain every job that was not
  // cancelled.
  queue.Close();
  for (std::thread& renderer : renderers) renderer.join();

  EXPECT_EQ(queue.Size(), 0U);
  const std::set<std::string> unique(taken.begin(), taken.end());
  // Equal sizes mean no job was taken twice.
  EXPECT_EQ(unique.size(), taken.size());
  // Taken plus cancelled equals pushed, so no job was lost or handed out both ways.
  EXPECT_EQ(taken.size() + cancelled, std::size_t{kProducers * kJobsEach});
}

}  // namespace
}  // namespace service
