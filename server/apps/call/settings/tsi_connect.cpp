// An application joins the voice paths of two handsets that are in calls.
#include "proto/emd/call_control.h"
#include "proto/emd/message.h"
#include "server/apps/apps.h"
#include "server/apps/call/iwu_primitives.h"
#include "server/apps/call/settings/settings.h"

namespace app_cc {
namespace {

constexpr uint8_t kServedType = 0;
constexpr uint8_t kHighestType = 1;
constexpr uint8_t kKindLocalNumber = 2;  // also the highest
constexpr size_t kMaxNumber = 12;
constexpr size_t kMaxEchoedNumber = 24;

struct Side {
  explicit Side(wire::Reader& in) : type(in.u8()), kind(in.u8()), number(in.text()) {}

  bool is_valid() const {
    return type <= kHighestType && kind <= kKindLocalNumber && number.size() <= kMaxNumber;
  }
  bool is_served() const { return type == kServedType && kind == kKindLocalNumber; }

  uint8_t type;
  uint8_t kind;
  std::string_view number;
};

TsiConnectResult Connect(const Side& a, const Side& b) {
  using enum TsiConnectResult;
  if (!a.is_valid() || !b.is_valid()) return kMalformed;
  Ppid ppid_a = kNoPpid;
  Ppid ppid_b = kNoPpid;
  if (db_match_LocalNo(a.number, &ppid_a) != NumberMatch::kExact ||
      db_match_LocalNo(b.number, &ppid_b) != NumberMatch::kExact)
    return kUnknownNumber;
  if (!a.is_served() || !b.is_served()) return kNotServed;

  const Pmid from = PpidToPmid(ppid_a);
  const Pmid to = PpidToPmid(ppid_b);
  if (!is_phone_in_call(from) || !is_phone_in_call(to)) return kNoCall;
  SendTsiConnectReq(from, to);
  return kDone;
}

}  // namespace

void HandleTsiConnectReq(const Signal& signal) {
  const auto request = ReadEmdSignal(signal);
  if (!request || request->sub_event != TSI_CONNECT_req) return;
  wire::Reader in{request->payload};
  const Side a{in};
  const Side b{in};
  const TsiConnectResult result = in.ok() ? Connect(a, b) : TsiConnectResult::kMalformed;
  SendEmd(request->origin, EMD_FROM_TRACE, TraceEvent, TSI_CONNECT_cfm,
          wire::Writer{}.u8(static_cast<uint8_t>(result)).text(a.number.substr(0, kMaxEchoedNumber)).view());
}

}  // namespace app_cc
