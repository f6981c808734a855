// The process that takes an application's call-control requests off EMD and hands them to call control.
#include "proto/emd/call_control.h"
#include "proto/emd/message.h"
#include "server/apps/apps.h"
#include "server/core/trace.h"
#include "server/db/db.h"

namespace {

constexpr size_t kMaxLocalNo = 24;

// Texts at the end of a request may be left out.
std::string_view TextIfAny(wire::Reader& in) { return in.empty() ? std::string_view{} : in.text(); }

void ReadDisplay(wire::Reader& in, CallControlFields& fields) {
  fields.display = TextIfAny(in);
  fields.calling_number = TextIfAny(in);
}

// False for a subevent that asks for nothing.
bool ReadFields(EmdSubEvent request, wire::Reader& in, CallControlFields& fields) {
  // The reads follow the order of the fields in the message, so no two may be swapped. Only the
  // texts may be missing; a message too short for its fixed fields is left to the caller's in.ok()
  // check.
  switch (request) {
    case CLICK_TO_DIAL_req:
      fields.call_type = in.u8();
      fields.event_mask = in.u8();
      fields.signal = in.u8();
      fields.alert_param = in.record<Octets<2>>();
      fields.digits = TextIfAny(in);
      ReadDisplay(in, fields);
      return true;
    case SEND_DIGITS_req:
      fields.mute = in.u8() != 0;
      fields.digits = TextIfAny(in);
      return true;
    case CALL_ALERTING_TONE_req: fields.signal = in.u8(); return true;
    case CALL_DISPLAY_req: ReadDisplay(in, fields); return true;
    case CALL_RELEASE_req: return true;
    default: return false;
  }
}

}  // namespace

void CcFromEmdSignalHandler(Signal signal) {
  if (signal.event() != APP_EMD_PRIMITIVE || signal.sub_event() != EMD_TO_APP_CC) return;
  const auto message = ReadEmdSignal(signal);
  if (!message || message->event != CallControlEvent) return;

  wire::Reader in{message->payload};
  // The local number comes first in the payload and has to be taken off before ReadFields can read
  // the rest. Characters past the 24th do not count in the lookup.
  const Ppid ppid = db_get_PPID_by_LocalNo(in.text().substr(0, kMaxLocalNo));
  if (!db_is_native_device(ppid))
    return TracePrint(3, "p", ppid, "Call Control Events are only available on Zolt developed handsets \n");

  auto request = NewSignal<CallControlRequest>();
  if (!ReadFields(message->sub_event, in, request->fields)) return;
  // One check after the last read covers all of them, the local number included. A message that
  // fails is logged and its request is not sent.
  if (!in.ok()) return LogMalformedEmd(*message);
  request->down_ppid = ppid;
  // std::bit_cast compiles only if the message's origin has exactly 6 bytes too.
  request->fields.origin = std::bit_cast<Octets<6>>(message->origin);
  // The sub-event goes on unchanged, as the state table has entries under the same names.
  SendSignal(std::move(request), APP_CC_PROCESS_ID, APP_CC_PRIMITIVE, message->sub_event);
}
