// The record of a call. Call control and the line application that serves the call share it, and find it by
// the PP address of the line. Call control keeps a DECT part in it for each handset, a line application keeps
// a side record; each drops its own when it is idle again, and the instance goes with the last of them.
#pragma once

#include <memory>
#include <vector>

#include "lib/qsf/timer.h"
#include "proto/signal/app_cc.h"
#include "proto/signal/iwu.h"
#include "server/apps/call/side_records.h"
#include "server/core/statistics.h"
#include "server/db/db.h"

namespace app_cc {

// The line type of whoever serves the call: kLineSip, kLineAnalog, kLineDect, kLineSuota, or kLineDummy.
using AppCCKind = char;
const char* AppCCKindName(AppCCKind kind);
ProcessId AppCCKindToPid(AppCCKind kind);

enum class CallState : uint8_t {
  Idle,
  WaitOutgoing,
  WaitIncoming,
  Connected,
  WaitIntfRelease,  // the handset has released; the line has yet to confirm
  WaitPpRelease,    // the other way round
  InternalWaitOutgoing,
  InternalConnected,
  ClickToDial,
  WaitPaging,
};
const char* AppCCStateName(CallState state);

enum class ServiceClass : uint8_t { kNone, kNormalCall, kInternalCall, kMessageCall };

// One handset's part in a call.
struct AppCCDectInstance {
  explicit AppCCDectInstance(Ppid handset);

  Ppid ppid;
  Pmid pp_address;
  CallState state = CallState::Idle;
  ServiceClass service_class = ServiceClass::kNone;
  RfpNo rfp = kUnknownRfp;
  uint8_t rfp_channel = 0;
  SubEvent release_prim = 0;  // what a delayed release holds back
  uint8_t release_cause = 0;
  bool alerted = false;
  bool told_to_release = false;

  // The settings as they were when the call began.
  bool encrypt_voice;
  bool encrypt_mandatory;
  bool acoustic_feedback;
  uint8_t auth_call;

  Timer b_answer_timer;
  Timer intf_outgoing_timer;
  Timer intf_release_timer;
  Timer pp_release_timer;
  Timer ring_pp_stop_timer;
  Timer delayed_release_timer;

  SignalQueue held_signals;
};

// What the set-up of a firmware download tells the handset.
struct SuotaSetup {
  uint8_t job = 0;
  std::array<uint16_t, 3> values{};
  uint16_t payload_size = 0;  // of a block on the data link
};

inline constexpr size_t kMaxCollectedDigits = 35;
inline constexpr uint8_t kAlertParamPresent = 0x80;  // in the first octet

// All that an instance knows of the one call, as it is at the call's beginning.
struct CallDetails {
  std::optional<CallDirection> direction;
  std::chrono::seconds start_time = GetStatisticsUptime();
  bool auto_b_answer = false;

  Octets<2> alert_param{};
  uint8_t alert_signal = kSignalAlertingPattern1;
  std::string display_text;  // for the next set-up to the handset
  Bytes calling_ie;          // likewise: a whole CALLING_PARTY_NUMBER

  std::string number;  // called or connected
  std::string name;
  std::string calling_number;
  std::string calling_name;

  uint8_t ng_capability = 0;  // the handset's
  uint8_t ng_flag = 0;        // the SIP side's
  uint8_t ng_status = 0;

  std::string internal_digits;
  bool internal_analysis = true;  // they may yet become a local number
  bool routed_internally = false;

  std::string nurse_digits;
  bool nurse_call = false;

  CallControlFields click_to_dial_request{};  // the latest request of an application

  // An analog line's digits and the search for the outgoing line prefix in them.
  std::string dialled_digits;
  uint8_t digits_to_send = 0;
  bool prefix_pending = true;
  bool prefix_matched = false;
  bool ab_real_connected = false;

  std::optional<SuotaSetup> suota_setup;
  uint32_t suota_lid = 0;
  std::string suota_text;
};

struct AppCCInstanceData : CallDetails {
  Pmid pp_address{};
  Ppid ppid = 0;               // of the line
  Ppid active_ppid = kNoPpid;  // the handset that holds the call of a shared line
  Ppid analog_ppid = kNoPpid;  // whom the analog line application found to be called
  uint32_t line_key = kNoAnalogPort;
  std::string local_no;
  AppCCKind kind = kLineDummy;

  // The line application knows of a call, and neither side has completed its release.
  bool line_engaged = false;

  Timer click_to_dial_release_timer;
  Timer nc_tap_release_timer;

  std::vector<std::unique_ptr<AppCCDectInstance>> dect_parts;
  AppCCDectInstance* current_dect = nullptr;  // the one that the signal concerns; null only without parts

  std::unique_ptr<AppCCD2dData> d2d;
  std::unique_ptr<AppCCAnalogData> analog;
  std::unique_ptr<AppCCSipData> sip;
  std::unique_ptr<AppCCSuotaData> suota;

  bool has_side_record() const { return d2d || analog || sip || suota; }
};
using Call = AppCCInstanceData;

constexpr bool IsValidPpid(Ppid ppid) { return ppid >= 1 && ppid <= kMaxPpid; }

// A firmware download is for the handset itself; any other call of a shared handset is its line's.
enum class Addressing : uint8_t { kLine, kHandset };

// The instance for `address`, made when there is none. A PPID out of range gives one of kind kLineDummy.
Call& CreateAppCCInstance(const Pmid& address, uint32_t line_key = kNoAnalogPort,
                          Addressing addressing = Addressing::kLine);

// For a signal that concerns no handset.
Call& CreateDummyAppCCInstance();

Call* FindAppCCInstance(const Pmid& address);  // at exactly this address
Call* FindLineInstance(Ppid handset);          // at the address of the handset's line

// Frees the instance unless it still has a part or a side record. Every process ends every signal with this.
void ReleaseAppCCInstance(Call& call);

// Forgets the call before, whose side record may linger, ahead of a new one.
void RenewAppCCInstance(Call& call);

size_t CountAppCCInstances();

bool is_shared_line_in_call(Ppid handset);
bool is_shared_phone_group_nember_in_suota_mode(const Call& call);

void SetInternalCallKind(Call& call, AppCCKind kind);

// Whether the handset concerned, or without a part the line's, is one of the system's own.
bool HasNativeHandset(const Call& call);

std::chrono::seconds GetCallDuration(const Call& call);
std::string GetCallDurationText(const Call& call);
const char* DirectionName(const Call& call);  // "Outg" or "Inc"

// Starts a timer of the current call whose expiry has `address` in its `Address`, and the instance's own
// address for FindTimerInstance. False, and nothing is changed, when it runs already.
bool StartCallTimer(Timer& timer, ProcessId process, uint8_t id, std::chrono::milliseconds interval,
                    const Call& call, const Pmid& address, uint8_t fourth_octet = kUnset);
Call* FindTimerInstance(const Signal& expiry);

// Appends as much as leaves `digits` at most kMaxCollectedDigits long.
void CollectDigits(std::string& digits, std::string_view more);

// The analog line application forgets who is calling the handset.
void ClearAnalogInternalCall(Ppid ppid);

}  // namespace app_cc
