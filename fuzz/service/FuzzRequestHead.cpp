// ScanRequestHead on arbitrary bytes, as a client may send them on a new connection, and on a prefix of them,
// as they may arrive: never crashes; a verdict reached on a prefix stands once more bytes come (a refused head
// stays refused with the same status, a whole one stays whole), which is what lets the head gate answer
// early; a refusal is one line of text with Connection: close and one of the statuses of the framing checks;
// the method and target are views of the bytes scanned.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/http/RequestHead.h"

namespace {

void CheckWithin(std::string_view part, std::string_view bytes) {
  if (part.empty()) return;
  if (part.data() < bytes.data() || part.data() + part.size() > bytes.data() + bytes.size()) std::abort();
}

void CheckScan(const service::HeadScan& scan, std::string_view bytes) {
  CheckWithin(scan.method, bytes);
  CheckWithin(scan.target, bytes);
  if (scan.outcome != service::HeadScan::Outcome::Refused) {
    if (scan.refusal) std::abort();
    return;
  }
  if (!scan.refusal) std::abort();
  const service::Answer& answer = *scan.refusal;
  switch (answer.status) {
    case 400: case 413: case 414: case 431: case 501: case 505: break;
    default: std::abort();
  }
  if (answer.body.empty() || answer.body.find('\n') != answer.body.size() - 1) std::abort();
  bool closes = false;
  for (const auto& [name, value] : answer.headers) closes = closes || (name == "Connection" && value == "close");
  if (!closes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first two bytes say where the prefix ends.
  const std::size_t split = size > 2 ? (data[0] | (data[1] << 8)) % (size - 1) : 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + (size > 2 ? 2 : 0), size > 2 ? size - 2 : size);
  const std::string_view prefix = bytes.substr(0, std::min(split, bytes.size()));
  const service::HeadScan whole = service::ScanRequestHead(bytes);
  const service::HeadScan early = service::ScanRequestHead(prefix);
  CheckScan(whole, bytes);
  CheckScan(early, prefix);
  using Outcome = service::HeadScan::Outcome;
  if (early.outcome == Outcome::Refused &&
      (whole.outcome != Outcome::Refused || whole.refusal->status != early.refusal->status))
    std::abort();
  if (early.outcome == Outcome::Complete && whole.outcome != Outcome::Complete) std::abort();
  return 0;
}
