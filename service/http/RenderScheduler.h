// Which queued render runs next: fair between clients by cost, cheapest first within a client with ageing, and
// bounded. No threads and no locks here: RenderQueue wraps it for the render pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "service/render/RenderCost.h"

namespace service {

// A queued render's arrival order (1, 2, 3, ... across all clients) and the handle that cancels it.
using RenderTicket = std::uint64_t;

// Why a render was not queued. The caller answers 503 with Retry-After and the line of RefusalReason.
enum class RenderRefusal {
  ClientQueueFull,  // this client already has RenderSchedulerLimits::perClient renders queued
  QueueFull,        // the service has RenderSchedulerLimits::overall renders queued, from all clients
  Closed,           // the service is stopping (given by RenderQueue after Close, never by the scheduler)
};

// One line saying why, for the body of the 503.
std::string_view RefusalReason(RenderRefusal refusal);

// Within one client, a render is passed by at most this many renders that arrived after it: once more than
// kAgeingLimit of the client's renders have arrived after it, it goes before every render younger than itself,
// whatever their cost. So a heavy chart in a stream of cheap ones from its client waits for at most 16 of them
// (about 1.4 ms of typical charts, beside the 3.6 ms of the heavy chart itself), while cheap ones that come in
// a burst still pass the heavy ones.
inline constexpr std::size_t kAgeingLimit = 16;

struct RenderSchedulerLimits {
  std::size_t perClient = 64;   // renders one client may have queued (not counting those under way); >= 1
  std::size_t overall = 1024;   // renders queued from all clients together; >= 1
  // The cost a client is given each turn (deficit round robin). Charts dearer than this are charged as this
  // much, so every turn serves at least one render; it should be at least the dearest chart's estimate (a
  // 1000 x 300 GIF of a version 40 symbol, about 4,600), or the dearest charts get more than their share. A
  // client that becomes busy waits for at most one turn of each other busy client.
  RenderCost quantum = 5000;
  std::size_t ageing = kAgeingLimit;  // 0: first come, first served within a client
};

// What Take hands out: the render that runs now.
struct ScheduledRender {
  RenderTicket ticket = 0;
  std::string client;
  RenderCost cost = 0;
};

// The queue of renders waiting for the render pool.
//
// Between clients: deficit round robin weighted by cost. Clients with queued renders take turns in the order
// they became busy; each turn adds `quantum` to the client's credit, and the client's renders are taken while
// the next one's cost fits its credit. Every busy client so gets the same render time, whatever its charts
// cost: one that asks for heavy charts gets fewer of them, not more of the pool. (Round robin by count would
// give a client of 4 ms charts forty times the time of a client of 0.1 ms charts.) A client whose queue runs
// empty leaves the rotation and loses its credit, so idle time is never saved up.
//
// Within a client: cheapest first, equal costs in arrival order, except that a render passed by more than
// `ageing` younger ones goes first (see kAgeingLimit); aged renders go oldest first.
//
// A client is any string the caller chooses (the peer address, or a forwarded-for address the caller
// trusts); the caller bounds its length. Push, Take and Cancel are O(log n) in the queued renders plus O(1)
// hashing of the client; memory is O(queued renders): a client with nothing queued holds nothing.
// Not thread-safe: one caller at a time (RenderQueue holds the lock).
class RenderScheduler {
 public:
  // Throws std::invalid_argument when perClient, overall or quantum is 0.
  explicit RenderScheduler(RenderSchedulerLimits limits = {});

  // Queues a render of `cost` (0 is taken as 1) for `client`, or says why not: ClientQueueFull when the
  // client has perClient renders queued, else QueueFull when overall renders are queued. A refused push
  // changes nothing. Throws only std::bad_alloc, and then changes nothing either.
  std::variant<RenderTicket, RenderRefusal> Push(std::string_view client, RenderCost cost);

  // Removes and returns the render to run next, or nullopt when none is queued.
  std::optional<ScheduledRender> Take();

  // Removes a queued render, which then never comes out of Take. False when `ticket` is not queued (already
  // taken, already cancelled, or never given).
  bool Cancel(RenderTicket ticket);

  std::size_t Size() const { return entries_.size(); }
  std::size_t SizeOf(std::string_view client) const;
  // The summed cost of the queued renders (for a Retry-After that says how long the queue will take).
  std::uint64_t QueuedCost() const { return queuedCost_; }

 private:
  struct Client {
    std::string key;
    std::uint64_t arrivals = 0;  // renders this client has pushed since it last had none queued
    RenderCost credit = 0;       // deficit round robin's deficit counter
    bool onTurn = false;         // its turn's quantum has been added
    std::set<std::pair<RenderCost, RenderTicket>> byCost;  // cheapest first, then oldest
    std::set<RenderTicket> byArrival;                      // oldest first (tickets only grow)
  };
  using Ring = std::list<Client>;  // busy clients in turn order; the front one is on its turn

  struct Entry {
    Ring::iterator client;
    RenderCost cost = 0;
    std::uint64_t arrival = 0;  // the client's arrivals count when it came: 0 for its first
  };

  RenderTicket NextOf(const Client& client) const;
  void Remove(std::unordered_map<RenderTicket, Entry>::iterator entry);

  const RenderSchedulerLimits limits_;
  Ring ring_;
  std::unordered_map<std::string_view, Ring::iterator> clients_;  // views of the ring's keys
  std::unordered_map<RenderTicket, Entry> entries_;
  RenderTicket lastTicket_ = 0;
  std::uint64_t queuedCost_ = 0;
};

}  // namespace service
