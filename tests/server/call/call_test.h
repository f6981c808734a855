// Call control and its line applications, between a scripted DECT stack, SIP process and EMD service.
#pragma once

#include <gmock/gmock.h>

#include "lib/qsf/config.h"
#include "proto/emd/call_control.h"
#include "proto/info_elements.h"
#include "server/apps/apps.h"
#include "server/apps/call/instance.h"
#include "server/core/process_table.h"
#include "tests/server/subscribers.h"
#include "tests/support/emd_client.h"

namespace test {

using testing::ElementsAre;
using testing::IsEmpty;

// Meant for literals in tests: text that is not hex makes value() fail instead of passing for
// empty data.
inline Bytes Hex(std::string_view text) { return wire::FromHex(text).value(); }

// The constructor registers and configures but does not start anything. A derived fixture or its
// test calls Start() itself, after adding what has to be there first, as Robustness does with its
// watched handlers and its shared line.
class CallTest : public ProcessTest {
 protected:
  explicit CallTest(std::initializer_list<ProcessId> hosted = {APP_CC_PROCESS_ID, APP_CC_DECT2DECT_PROCESS_ID,
                                                               APP_CC_SIP_PROCESS_ID}) {
    RegisterServerProcesses({SYSTEM_OPTION_PROCESS_ID, APP_CC_MANAGER_PROCESS_ID, CC_FROM_EMD_PROCESS_ID});
    RegisterServerProcesses(hosted);
    ConfigSetBool("system_event.send_date_time", false);
    ConfigSetInt("system_event.auth_call", 0);
  }

  // A shared SIP line with three handsets logged on to it.
  Ppid AddSharedLine(std::array<Ppid, 3>& handsets) {
    const Ppid line = AddUser({.local_no = "500", .line_type = kLineSip, .sharing_flag = 1});
    for (size_t i = 0; i < handsets.size(); ++i) {
      const std::string number = std::to_string(601 + i);
      handsets[i] = AddUser({.local_no = number, .line_type = kLineSharedHandset, .sharing_flag = 1});
      // The link is kept on both sides: the handset's user points to the line's, and the line's
      // user lists the handset's number, 601 to 603. The line therefore has to be added before its
      // handsets.
      db_set_LinkedUser(db_get_UserId_PPID(handsets[i]), db_get_UserId_PPID(line));
      db_add_SharedNumber(db_get_UserId_PPID(line), number);
    }
    return line;
  }

  // Signals of the stack name the handset in their header, as a PMID, whereas the primitives of
  // FromSip carry a PPID in their body.
  static Signal At(Ppid ppid, ByteView payload = {}) {
    Signal signal = NewSignal(payload);
    SetPpAddress(signal.header(), PpidToPmid(ppid));
    return signal;
  }

  void FromHandset(Ppid ppid, SubEvent primitive, ByteView elements = {}) {
    iwu.Send(At(ppid, elements), APP_CC_PROCESS_ID, IWU_PRIMITIVE, primitive);
  }

  // All keys travel in one element with a single length octet. To dial digit by digit, call this
  // once for each key.
  void Dial(Ppid ppid, std::string_view keys) {
    FromHandset(ppid, CC_INFO_prim, wire::Writer{}.u8(MULTI_KEYPAD).u8(keys.size()).chars(keys).view());
  }

  template <SignalLayout T>
  void FromSip(Ppid ppid, SignalOf<T> primitive = NewSignal<T>(), SubEvent sub_event = T::kSubEvent) {
    primitive->down_ppid = ppid;
    sip.Send(std::move(primitive), APP_CC_SIP_PROCESS_ID, PROTOCOL_HANDLER_PRIMITIVE, sub_event);
  }

  void LinkRequest(Ppid ppid, SubEvent request) {
    sip.Send(At(ppid), APP_CC_SIP_PROCESS_ID, LCE_PRIMITIVE, request);
  }

  // The answer to an LCE_RESOURCE_RESERVE_req that call control has sent the stack, for example
  // kLinkRefused.
  void LinkAnswer(Ppid ppid, ByteView answer) {
    iwu.Send(At(ppid, answer), APP_CC_PROCESS_ID, LCE_PRIMITIVE, LCE_RESOURCE_RESERVE_cfm);
  }

  // An answered call from the handset, with nothing left to take.
  void CallOut(Ppid ppid) {
    // Only for the handset of a SIP user, because it is the SIP process that acknowledges and
    // connects.
    FromHandset(ppid, CC_SETUP_prim);
    FromSip<PbxCcSetupAck>(ppid);
    FromSip<PbxCcConnect>(ppid);
    Forget();
  }

  // What the application was sent stays, so a later Events() still returns codes from before this
  // call.
  void Forget() {
    iwu.received().clear();
    sip.received().clear();
  }

  // Takes what the handset was sent, each as its subevent and its elements: "82 e4 3f".
  std::vector<std::string> Heard(Ppid ppid) {
    std::vector<std::string> heard;
    // Signals for other handsets, and those that are not IWU_PRIMITIVE, stay in the list. Two
    // handsets can thus be checked in either order, and a second call gives only what is new.
    std::erase_if(iwu.received(), [&](const Signal& signal) {
      if (signal.event() != IWU_PRIMITIVE || GetPpAddress(signal.header()) != PpidToPmid(ppid)) return false;
      heard.push_back(wire::ToHex(wire::Writer{}.u8(signal.sub_event()).bytes(signal.payload()).view(), " "));
      return true;
    });
    return heard;
  }

  // A CC_INFO_prim with the busy tone and that text, as Heard gives it.
  static std::string BusyText(std::string_view text) {
    // The length octet counts the 0c too: "Call ended" has 10 characters and is sent with 0b.
    return Format("82 e4 04 28 %02zx 0c %s", text.size() + 1, wire::ToHex(wire::AsBytes(text), " ").c_str());
  }

  // Takes the subevents that its line application has sent the SIP process.
  std::vector<SubEvent> SipGot() {
    std::vector<SubEvent> got;
    // The whole list is emptied, including what other processes sent and the digits that SipKeys
    // looks for, so ask SipKeys first.
    for (const Signal& signal : std::exchange(sip.received(), {})) {
      if (signal.header().SrcProcessId == APP_CC_SIP_PROCESS_ID) got.push_back(signal.sub_event());
    }
    return got;
  }

  std::vector<std::string> SipKeys() {
    std::vector<std::string> keys;
    // One string for each primitive, not for each key: digits that are sent together stay
    // together.
    while (const Signal info = sip.Take(PROTOCOL_HANDLER_PRIMITIVE, PBX_CC_INFO_prim))
      keys.push_back(info.As<PbxCcInfo>()->text.str());
    return keys;
  }

  static bool NoCallIsLeft() { return app_cc::CountAppCCInstances() == 0 && GetActiveCallCount() == 0; }

  static constexpr char kRelease[] = "87 77 04 c0 81 00 4d";

  Neighbour& iwu = Script(IWU_PROCESS_ID);
  Neighbour& sip = Script(PROTOCOL_HANDLER_PROCESS_ID);
  EmdClient emd{Script(APP_EMD_PROCESS_ID)};

  // Members are initialised in the order they are declared, and expected octets lean on the PPIDs
  // this gives: Anna is 1, Bert 2 and Sam 4, as in "90 00 00 02 00 00 01" and "91 00 00 04 00 00
  // 01". A new user belongs after these.
  const Ppid anna = AddUser({.local_no = "100", .name = "Anna", .line_type = kLineDect});
  const Ppid bert = AddUser({.local_no = "101", .name = "Bert", .line_type = kLineDect});
  const Ppid cleo = AddUser({.local_no = "102", .line_type = kLineDect});
  const Ppid sam = AddUser({.local_no = "200", .line_type = kLineSip});
};

}  // namespace test
