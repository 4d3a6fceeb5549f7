/*
 * Checks LastForwardedClient against a table of forwarded-for field values: the entry after the
 * last comma is taken, spaces and tabs around it are trimmed while inner ones stay, an empty or
 * blank entry gives an empty client, and the result is cut to kMaxForwardedClient bytes.
 */
#include "service/http/ForwardedFor.h"

#include <gtest/gtest.h>

#include <string>

namespace service {
namespace {

TEST(ForwardedFor, TakesTheLastEntryTrimmedAndBounded) {
  struct Row {
    const char* name;
    std::string field;
    std::string client;
  };
  // Exactly kMaxForwardedClient bytes: after "x, " it comes back whole, and with three more bytes
  // appended only the first kMaxForwardedClient remain.
  const std::string longest(kMaxForwardedClient, 'a');
  const Row rows[] = {
      {"one address", "203.0.113.9", "203.0.113.9"},
      {"a chain: the nearest balancer's entry", "198.51.100.7, 10.0.0.1, 203.0.113.9", "203.0.113.9"},
      {"lines joined", "198.51.100.7, 10.0.0.1,203.0.113.9", "203.0.113.9"},
      {"spaces and tabs around", " \t 2001:db8::1 \t", "2001:db8::1"},
      {"an address with a port", "[2001:db8::1]:4711", "[2001:db8::1]:4711"},
      {"empty", "", ""},
      {"blank", " \t ", ""},
      {"an empty last entry", "203.0.113.9, ", ""},
      {"only commas", ",,", ""},
      {"the longest kept whole", "x, " + longest, longest},
      {"a longer one cut", longest + "bcd", longest},
      {"inner spaces kept", "a b", "a b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(LastForwardedClient(row.field), row.client);
  }
}

}  // namespace
}  // namespace service
