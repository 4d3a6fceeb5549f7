/*
 * Tests the scheduler that decides render order. Between clients it rotates turns, each worth a
 * cost quantum. Within a client it takes the cheapest job first, except that a job ages once
 * enough younger jobs of that client have arrived. Pushes are refused past a per-client bound and
 * an overall bound. Most cases are rows of Steps that Play replays against a fresh scheduler,
 * checking each ticket and refusal. The rest drive the scheduler directly to measure fairness over
 * many renders, the default ageing, counts, limit checks and refusal texts.
 */
#include "service/http/RenderScheduler.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace service {
namespace {

// One step of a scenario. Pushes are given tickets 1, 2, 3, ... in order, refused ones included in the count
// of steps but not of tickets, so a row can name every ticket it expects.
struct Step {
  // Only the fields that a step's kind uses matter; the helpers below fill the rest with neutral
  // values.
  enum Kind { Push, Take, Cancel } kind;
  const char* client = "";
  RenderCost cost = 0;
  RenderTicket ticket = 0;  // Take: the ticket expected (0: nothing queued); Cancel: the one cancelled
  std::variant<bool, RenderRefusal> outcome = true;  // Push: true or the refusal; Cancel: what it returns
};

// An accepted push; the ticket it should get is worked out by Play, not stored in the row.
Step P(const char* client, RenderCost cost) { return {Step::Push, client, cost, 0, true}; }
// The cost is fixed at 1 because a refused push must change nothing, whatever it costs.
Step Refused(const char* client, RenderRefusal refusal) { return {Step::Push, client, 1, 0, refusal}; }
Step T(RenderTicket expected) { return {Step::Take, "", 0, expected, true}; }
// The bool is the value Cancel is expected to return.
Step C(RenderTicket ticket, bool cancelled) { return {Step::Cancel, "", 0, ticket, cancelled}; }

struct Scenario {
  const char* name;
  RenderSchedulerLimits limits;
  std::vector<Step> steps;
};

// A scheduler that only the scenario's own step decides: bounds and quantum too large to matter unless the
// row sets them.
RenderSchedulerLimits Limits(std::size_t ageing, RenderCost quantum = 1000, std::size_t perClient = 100,
                             std::size_t overall = 1000) {
  // Ageing is the only limit every row sets. Quantum 1000, per-client 100 and overall 1000 are
  // large enough that short rows never reach them.
  RenderSchedulerLimits limits;
  limits.ageing = ageing;
  limits.quantum = quantum;
  limits.perClient = perClient;
  limits.overall = overall;
  return limits;
}

void Play(const Scenario& scenario) {
  SCOPED_TRACE(scenario.name);
  // Each scenario gets a new scheduler, so no state or ticket numbering carries over between rows.
  RenderScheduler scheduler(scenario.limits);
  // The ticket the next accepted push should get; refused pushes leave it alone.
  RenderTicket nextTicket = 1;
  std::map<RenderTicket, std::string> clientOf;
  for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const Step& step = scenario.steps[i];
    switch (step.kind) {
      case Step::Push: {
        const auto pushed = scheduler.Push(step.client, step.cost);
        if (const auto* refusal = std::get_if<RenderRefusal>(&step.outcome)) {
          ASSERT_TRUE(std::holds_alternative<RenderRefusal>(pushed));
          EXPECT_EQ(std::get<RenderRefusal>(pushed), *refusal);
        } else {
          ASSERT_TRUE(std::holds_alternative<RenderTicket>(pushed));
          EXPECT_EQ(std::get<RenderTicket>(pushed), nextTicket);
          // Remembers the client of each ticket so that Take steps can check the client as well as
          // the ticket.
          clientOf[nextTicket++] = step.client;
        }
        break;
      }
      case Step::Take: {
        const auto taken = scheduler.Take();
        if (step.ticket == 0) {
          // The message is built only when the expectation fails, that is when taken has a value,
          // so taken->ticket is safe to read there.
          EXPECT_FALSE(taken.has_value()) << "took ticket " << taken->ticket;
        } else {
          ASSERT_TRUE(taken.has_value()) << "expected ticket " << step.ticket;
          EXPECT_EQ(taken->ticket, step.ticket);
          EXPECT_EQ(taken->client, clientOf[step.ticket]);
        }
        break;
      }
      // Only C builds Cancel steps, and it always stores a bool, so std::get cannot throw here.
      case Step::Cancel: EXPECT_EQ(scheduler.Cancel(step.ticket), std::get<bool>(step.outcome)); break;
    }
  }
}

// Within one client. Ageing is set beyond the rows' lengths, so that only cost and arrival decide.
const Scenario kCheapestFirst[] = {
    {"cheapest first", Limits(100), {P("a", 300), P("a", 100), P("a", 200), T(2), T(3), T(1), T(0)}},
    {"equal costs in arrival order", Limits(100), {P("a", 50), P("a", 50), P("a", 50), T(1), T(2), T(3)}},
    {"cost 0 is taken as 1", Limits(100), {P("a", 1), P("a", 0), P("a", 2), T(1), T(2), T(3)}},
    {"a cheaper arrival passes a queued dearer one", Limits(100),
     {P("a", 500), P("a", 400), T(2), P("a", 10), P("a", 450), T(3), T(4), T(1)}},
    {"empty", Limits(100), {T(0), P("a", 5), T(1), T(0)}},
};

// With ageing 100 nothing ages in these short rows. In "cost 0 is taken as 1", tickets 1 and 2
// then cost the same, so arrival order puts 1 first.
TEST(RenderScheduler, TakesTheCheapestFirstWithinAClient) {
  for (const Scenario& scenario : kCheapestFirst) Play(scenario);
}

// Between clients, with quantum 100 unless the row says otherwise.
const Scenario kRoundRobin[] = {
    {"equal charts alternate, one each turn", Limits(100, 100),
     {P("a", 100), P("a", 100), P("a", 100), P("b", 100), P("b", 100), P("b", 100),
      T(1), T(4), T(2), T(5), T(3), T(6), T(0)}},
    {"a turn serves a quantum's worth of cheap charts", Limits(100, 100),
     {P("h", 100), P("h", 100), P("c", 25), P("c", 25), P("c", 25), P("c", 25), P("c", 25),
      T(1), T(3), T(4), T(5), T(6), T(2), T(7)}},
    {"three clients in the order they became busy", Limits(100, 100),
     {P("b", 100), P("c", 100), P("a", 100), P("b", 100), P("c", 100), P("a", 100),
      T(1), T(2), T(3), T(4), T(5), T(6)}},
    {"a client that arrives late waits at most for the current turn, not for the queue", Limits(100, 100),
     {P("h", 100), P("h", 100), P("h", 100), P("h", 100), T(1), P("t", 10), T(5), T(2), T(3), T(4)}},
    {"a chart dearer than the quantum is charged one quantum", Limits(100, 100),
     {P("h", 5000), P("h", 5000), P("c", 100), P("c", 100), T(1), T(3), T(2), T(4)}},
    {"a client that ran empty comes back with a fresh turn, not its old credit", Limits(100, 100),
     {P("a", 10), T(1), P("a", 50), P("b", 50), P("a", 50), T(2), T(4), T(3)}},
};

// Worked case "a turn serves a quantum's worth": h takes ticket 1, then c's turn serves 3, 4, 5
// and 6 (4 × 25 = 100), then h's ticket 2, then c's ticket 7.
TEST(RenderScheduler, SharesRenderTimeRoundRobinBetweenClients) {
  for (const Scenario& scenario : kRoundRobin) Play(scenario);
}

// Busy clients get the same render time within a quantum, whatever their charts cost; by count that means
// forty typical charts for each heavy one here.
TEST(RenderScheduler, BusyClientsGetEqualRenderTime) {
  // The quantum of 5000 is larger than the heavy cost of 4000, so each turn can cover at least one
  // heavy chart.
  RenderScheduler scheduler(Limits(kAgeingLimit, 5000));
  std::map<std::string, RenderCost> costOf = {{"heavy", 4000}, {"typical", 100}};
  std::map<std::string, std::uint64_t> served, count;
  for (const auto& [client, cost] : costOf) {
    // 20 each stays within the per-client bound of 100 and the overall bound of 1000 from Limits.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(std::holds_alternative<RenderTicket>(scheduler.Push(client, cost)));
  }
  for (int i = 0; i < 2000; ++i) {
    const auto taken = scheduler.Take();
    ASSERT_TRUE(taken.has_value());
    served[taken->client] += taken->cost;
    ++count[taken->client];
    // Pushing the taken render back keeps both clients at 20 queued jobs, so neither ever runs
    // empty.
    ASSERT_TRUE(std::holds_alternative<RenderTicket>(scheduler.Push(taken->client, taken->cost)));  // stays busy
    // Converted to signed first; subtracting the unsigned totals would wrap whenever typical is
    // ahead.
    const auto difference = static_cast<std::int64_t>(served["heavy"]) - static_cast<std::int64_t>(served["typical"]);
    // The gap may reach one quantum plus one heavy chart, that is 5000 + 4000, but never more.
    ASSERT_LE(std::abs(difference), 5000 + 4000) << "after " << i + 1 << " renders";
  }
  // 4000 / 100 = 40 typical per heavy in equal time; 30 leaves room for a turn in progress.
  EXPECT_GT(count["typical"], 30 * count["heavy"]);
}

// Ageing 2 unless the row says otherwise: a render goes first once three younger ones of its client have
// arrived, so at most two pass it.
const Scenario kAgeing[] = {
    {"a heavy chart is passed by at most two cheaper ones", Limits(2),
     {P("a", 900), P("a", 1), T(2), P("a", 1), T(3), P("a", 1), T(1), T(4)}},
    {"queued all at once, the heavy chart has aged already", Limits(2),
     {P("a", 900), P("a", 1), P("a", 1), P("a", 1), T(1), T(2), T(3), T(4)}},
    {"aged renders go oldest first", Limits(2),
     {P("a", 900), P("a", 800), P("a", 1), P("a", 1), P("a", 1), T(1), T(2), T(3), T(4), T(5)}},
    {"younger charts of any cost count towards ageing", Limits(2),
     {P("a", 900), P("a", 1000), P("a", 1000), P("a", 1), T(1), T(4), T(2), T(3)}},
    {"other clients' arrivals do not age a client's charts", Limits(2, 1000),
     {P("a", 900), P("a", 1), P("b", 1), P("b", 1), P("b", 1), T(2), T(1), T(3), T(4), T(5)}},
    {"ageing 0 is first come, first served", Limits(0),
     {P("a", 900), P("a", 1), P("a", 500), T(1), T(2), T(3)}},
};

// Worked case "passed by at most two": 1 (900) is passed by 2 and then 3; once 4 arrives it has
// three younger jobs, so it goes before 4.
TEST(RenderScheduler, AgesHeavyChartsSoThatNoneStarves) {
  for (const Scenario& scenario : kAgeing) Play(scenario);
}

// The default: a heavy chart in a steady stream of cheap ones from its client runs after 16 of them.
TEST(RenderScheduler, DefaultAgeingLetsSixteenCheaperChartsPass) {
  RenderScheduler scheduler;
  // std::get throws if the push was refused, which ends the test.
  const RenderTicket heavy = std::get<RenderTicket>(scheduler.Push("a", 4000));
  std::size_t passed = 0;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(std::holds_alternative<RenderTicket>(scheduler.Push("a", 100)));
    const auto taken = scheduler.Take();
    ASSERT_TRUE(taken.has_value());
    if (taken->ticket == heavy) break;
    ++passed;
  }
  // Each loop pushes a cheap chart and then takes one, so every cheap chart that runs before the
  // heavy one counts as passing it.
  EXPECT_EQ(passed, 16U);
}

// Per client 2 and overall 3 unless the row says otherwise.
const Scenario kBounds[] = {
    {"the per-client bound", Limits(100, 1000, 2, 3),
     {P("a", 1), P("a", 1), Refused("a", RenderRefusal::ClientQueueFull), P("b", 1)}},
    {"the overall bound", Limits(100, 1000, 2, 3),
     {P("a", 1), P("a", 1), P("b", 1), Refused("c", RenderRefusal::QueueFull),
      Refused("b", RenderRefusal::QueueFull)}},
    {"the client's own bound is named first", Limits(100, 1000, 2, 2),
     {P("a", 1), P("a", 1), Refused("a", RenderRefusal::ClientQueueFull), Refused("b", RenderRefusal::QueueFull)}},
    {"a taken render frees its place", Limits(100, 1000, 2, 3),
     {P("a", 1), P("a", 1), Refused("a", RenderRefusal::ClientQueueFull), T(1), P("a", 1), T(2), T(3)}},
    {"a cancelled render frees its place", Limits(100, 1000, 2, 3),
     {P("a", 1), P("a", 1), P("b", 1), Refused("b", RenderRefusal::QueueFull), C(1, true), P("b", 1),
      T(2), T(3), T(4), T(0)}},
    {"a refused push changes nothing", Limits(100, 1000, 1, 3),
     {P("a", 5), Refused("a", RenderRefusal::ClientQueueFull), P("b", 5), T(1), T(2), T(0)}},
};

// The client's own bound is checked before the overall one, so a push that breaks both is reported
// as ClientQueueFull.
TEST(RenderScheduler, RefusesPastThePerClientAndOverallBounds) {
  for (const Scenario& scenario : kBounds) Play(scenario);
}

// A cancelled ticket is gone for good. Ticket 0 and tickets never handed out cancel nothing, and a
// client cancelled down to empty leaves the rotation.
const Scenario kCancel[] = {
    {"a cancelled render never runs", Limits(100), {P("a", 1), P("a", 2), P("a", 3), C(2, true), T(1), T(3), T(0)}},
    {"cancelled twice", Limits(100), {P("a", 1), C(1, true), C(1, false), T(0)}},
    {"a render already taken cannot be cancelled", Limits(100), {P("a", 1), T(1), C(1, false)}},
    {"a ticket never given", Limits(100), {P("a", 1), C(7, false), C(0, false), T(1)}},
    {"the cheapest cancelled, the next cheapest runs", Limits(100), {P("a", 9), P("a", 1), C(2, true), T(1)}},
    {"a client cancelled to empty leaves the rotation", Limits(100, 100),
     {P("a", 100), P("b", 100), P("b", 100), C(1, true), T(2), T(3), T(0)}},
    {"a client on its turn cancelled to empty, then back", Limits(100, 100),
     {P("a", 10), P("a", 10), P("b", 10), T(1), C(2, true), P("a", 10), T(3), T(4)}},
};

TEST(RenderScheduler, ACancelledRenderNeverRuns) {
  for (const Scenario& scenario : kCancel) Play(scenario);
}

// Cancelling 3 removes b's only job, and the Take then serves a's cheapest (10), leaving a's 20 as
// the only queued job.
TEST(RenderScheduler, CountsWhatIsQueued) {
  RenderScheduler scheduler(Limits(100));
  scheduler.Push("a", 10);
  scheduler.Push("a", 20);
  scheduler.Push("b", 30);
  EXPECT_EQ(scheduler.Size(), 3U);
  EXPECT_EQ(scheduler.SizeOf("a"), 2U);
  EXPECT_EQ(scheduler.SizeOf("nobody"), 0U);
  EXPECT_EQ(scheduler.QueuedCost(), 60U);
  scheduler.Cancel(3);
  scheduler.Take();
  EXPECT_EQ(scheduler.Size(), 1U);
  EXPECT_EQ(scheduler.SizeOf("b"), 0U);
  EXPECT_EQ(scheduler.QueuedCost(), 20U);
}

// A quantum, per-client bound or overall bound of 0 is refused; ageing 0 is allowed and means
// first come, first served.
TEST(RenderScheduler, RefusesLimitsOfZero) {
  EXPECT_THROW(RenderScheduler(Limits(1, 0)), std::invalid_argument);
  EXPECT_THROW(RenderScheduler(Limits(1, 100, 0)), std::invalid_argument);
  EXPECT_THROW(RenderScheduler(Limits(1, 100, 1, 0)), std::invalid_argument);
}

// Each refusal must have a non-empty reason on a single line, and the two kinds of full queue must
// read differently.
TEST(RenderScheduler, EveryRefusalHasOneLine) {
  for (const RenderRefusal refusal : {RenderRefusal::ClientQueueFull, RenderRefusal::QueueFull, RenderRefusal::Closed}) {
    const std::string_view reason = RefusalReason(refusal);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find('\n'), std::string_view::npos);
  }
  EXPECT_NE(RefusalReason(RenderRefusal::ClientQueueFull), RefusalReason(RenderRefusal::QueueFull));
}

}  // namespace
}  // namespace service
