#include "service/http/RenderScheduler.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace service {

std::string_view RefusalReason(RenderRefusal refusal) {
  switch (refusal) {
    case RenderRefusal::ClientQueueFull:
      return "too many charts queued for this client; wait for them before asking for more";
    case RenderRefusal::QueueFull: return "too many charts queued; try again later";
    case RenderRefusal::Closed: return "the service is stopping; try again later";
  }
  return "busy";  // not reached: the switch names every refusal
}

RenderScheduler::RenderScheduler(RenderSchedulerLimits limits) : limits_(limits) {
  if (limits_.perClient == 0 || limits_.overall == 0 || limits_.quantum == 0)
    throw std::invalid_argument("RenderScheduler needs a per-client bound, an overall bound and a quantum of 1 or more");
}

std::variant<RenderTicket, RenderRefusal> RenderScheduler::Push(std::string_view client, RenderCost cost) {
  cost = std::max<RenderCost>(cost, 1);
  auto found = clients_.find(client);
  if (found != clients_.end() && found->second->byArrival.size() >= limits_.perClient)
    return RenderRefusal::ClientQueueFull;
  if (entries_.size() >= limits_.overall) return RenderRefusal::QueueFull;

  const RenderTicket ticket = lastTicket_ + 1;
  const bool newClient = found == clients_.end();
  if (newClient) {
    Client fresh;
    fresh.key = std::string(client);
    ring_.push_back(std::move(fresh));
  }
  const Ring::iterator owner = newClient ? std::prev(ring_.end()) : found->second;
  try {
    if (newClient) clients_.emplace(owner->key, owner);
    entries_.emplace(ticket, Entry{owner, cost, owner->arrivals});
    owner->byCost.emplace(cost, ticket);
    owner->byArrival.insert(ticket);
  } catch (...) {
    // Out of memory: undo whichever of these went in (erasing what is not there does nothing).
    owner->byCost.erase({cost, ticket});
    entries_.erase(ticket);
    if (newClient) {
      clients_.erase(owner->key);
      ring_.erase(owner);
    }
    throw;
  }
  ++owner->arrivals;
  lastTicket_ = ticket;
  queuedCost_ += cost;
  return ticket;
}

// The oldest render once it has been passed by more than `ageing` younger ones, else the cheapest. Only the
// oldest needs checking: it is the first to age.
RenderTicket RenderScheduler::NextOf(const Client& client) const {
  const RenderTicket oldest = *client.byArrival.begin();
  const std::uint64_t youngerArrivals = client.arrivals - 1 - entries_.at(oldest).arrival;
  if (youngerArrivals > limits_.ageing) return oldest;
  return client.byCost.begin()->second;
}

std::optional<ScheduledRender> RenderScheduler::Take() {
  // At most two rounds: a client whose credit falls short ends its turn, and the next one starts a turn with
  // at least a quantum of credit, which any charge fits.
  while (!ring_.empty()) {
    Client& client = ring_.front();
    if (!client.onTurn) {
      client.credit += limits_.quantum;
      client.onTurn = true;
    }
    const auto entry = entries_.find(NextOf(client));
    const RenderCost charge = std::min(entry->second.cost, limits_.quantum);
    if (charge <= client.credit) {
      client.credit -= charge;
      ScheduledRender render{entry->first, client.key, entry->second.cost};
      Remove(entry);
      return render;
    }
    client.onTurn = false;
    ring_.splice(ring_.end(), ring_, ring_.begin());
  }
  return std::nullopt;
}

bool RenderScheduler::Cancel(RenderTicket ticket) {
  const auto entry = entries_.find(ticket);
  if (entry == entries_.end()) return false;
  Remove(entry);
  return true;
}

std::size_t RenderScheduler::SizeOf(std::string_view client) const {
  const auto found = clients_.find(client);
  return found == clients_.end() ? 0 : found->second->byArrival.size();
}

void RenderScheduler::Remove(std::unordered_map<RenderTicket, Entry>::iterator entry) {
  const Ring::iterator client = entry->second.client;
  client->byCost.erase({entry->second.cost, entry->first});
  client->byArrival.erase(entry->first);
  queuedCost_ -= entry->second.cost;
  entries_.erase(entry);
  if (client->byArrival.empty()) {
    clients_.erase(client->key);
    ring_.erase(client);
  }
}

}  // namespace service
