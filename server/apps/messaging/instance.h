// The messaging service's dialogues: one record for each handset in a dialogue, found by the handset's
// PP address or by its user's local number. Private to server/apps/messaging.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "lib/qsf/signal.h"
#include "lib/qsf/timer.h"
#include "proto/signal/identities.h"
#include "proto/signal/ids.h"
#include "proto/subscriber.h"

namespace app_ss {

enum class SsState : uint8_t {
  Null,           // just created, nothing said to the handset yet
  IncPending,     // a dialogue towards the handset waits for its answer
  OutgSsPresent,  // the handset opened the dialogue
  Connected,
  OutgPending,  // the handset's request went to the owner
  IncNVMpending,
  IncNVMconnected,
  PhoneBook,
  MasterReplaceHS,
};
const char* StateName(SsState state);

enum SsTimerId : uint8_t {
  kMsgTimer = 1,
  kCallRelTimer = 2,
  kResponseTimer = 3,
  kReplaceTimer = 4,
  kSubscriptionWindowTimer = 5,
  kHsPromptDelayTimer = 6,  // 6 to 9, 11, 13, 14 and 18 are handset sharing's
  kHsAssignTimer = 7,
  kHsSimulUsersTimer = 8,
  kHsDeassignTimer = 9,
  kTxPowerTimer = 10,
  kHsRackTimer = 11,
  kBroadcastGroupTimer = 12,
  kHsPendingTimer = 13,
  kHsUnusedTimer = 14,
  kPpStatusBroadcastTimer = 15,
  kPpStatusDelayTimer = 16,
  kResendTimer = 17,
  kHsCloseTimer = 18,
  kGuardTimer = 19,
};

inline constexpr auto kMsgTime = 13500ms;
inline constexpr auto kCallRelTime = 1500ms;
inline constexpr auto kResponseTime = 120000ms;
inline constexpr auto kResendTime = 1000ms;
inline constexpr auto kGuardTime = 14000ms;

inline constexpr size_t kMaxLocalNo = 24;

// Who a dialogue reports to: a process of the system, or an application behind the EMD service with the
// shelf, card and port that its requests came from.
struct SsOwner {
  uint8_t process = 0;
  Octets<5> route{};
};

struct SsInstance {
  SsState state = SsState::Null;
  Pmid pmid{};
  Ppid ppid = kNoPpid;
  std::string local_no;
  std::string line_local_no;  // a shared handset's line's number
  bool incoming_call = false;
  bool released_by_pp = false;
  uint8_t display_option = 0;
  Octets<8> setup_options{};
  std::string text;
  std::string sender;
  Octets<7> alert_options{};  // a count n of 0 to 6, then n options
  uint8_t release_reason = 0;
  Octets<4> function{};
  Timer msg_timer;
  Timer call_rel_timer;
  Timer response_timer;
  Timer resend_timer;
  Timer guard_timer;
  std::chrono::seconds setup_time{};
  // An SMS or an extended-hardware request for this handset.
  uint16_t sms_message_id = 0;
  uint16_t body_length = 0;  // from the message id on, or of the hardware data
  uint8_t action = 0;
  uint8_t sms_response_enabler = 0;
  uint8_t sms_led_ctrl = 0;
  uint8_t sms_icon_no = 0;
  uint8_t sms_pri_colour = 0;
  uint8_t sms_alert_tone = 0;
  uint8_t sms_alert_pattern = 0;
  uint8_t sms_alert_volume = 0;
  uint8_t sms_alert_timeout = 0;   // half seconds
  uint8_t sms_disp_timeout = 0;    // half seconds
  Octets<7> sms_time_stamp{0xFF};  // a length of 0 to 6 and the octets; 0xFF: none
  uint8_t exten_hw_element = 0;
  Bytes exten_hw_data;
  SsOwner owner;
  RfpNo rfp_no = 0xFFFF;
  bool css_mode = false;
  bool nv_data_pending = false;
  Octets<56> phonebook_data{};
  bool pp_facility_seen = false;
  Signal pending_emd_signal;  // a request kept for sending again
  uint8_t resend_count = 0;
  bool timeout_is_no_answer = true;
  // The master handset's replace dialogue.
  uint8_t replace_step = 0;
  Timer replace_timer;
  std::string replace_dn;
  Ppid replace_ppid = kNoPpid;
  UserId replace_user = kNoUser;
  std::string replace_ipei_text;
  Ipei replace_ipei{0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  char replace_line_type = 0;
  bool from_emd = false;
  uint8_t emd_request = 0;  // the code of the request that made it
};

enum class SsDirection : uint8_t { kFromHandset = 1, kToHandset = 2 };

// Null when the handset is not one of the system's own, or is being updated.
SsInstance* CreateFAppSsInstance(const Signal& signal, bool from_emd, Pmid address, std::string local_no,
                                 SsDirection direction);
// Takes the dialogue's timers with it; the pointer is null afterwards.
void ReleaseFAppSsInstance(SsInstance*& instance);
SsInstance* FindSsInstance(const Pmid& address);
SsInstance* FindSsInstanceByLocalNo(std::string_view local_no);
// For a request from a messaging port: the dialogue that takes it, or null when it was refused.
SsInstance* FindOrCreateSsInstance(const Signal& request, std::string_view local_no);
size_t ActiveSsCount();

void StartSsTimer(SsInstance& instance, SsTimerId id, std::chrono::milliseconds interval);
Timer& SsTimer(SsInstance& instance, SsTimerId id);

bool IsMessagingPort(uint8_t process);
// The service itself becomes the owner of the handset's dialogue.
void set_instance_owner(Ppid ppid);
// Octets 13..17 of the signal are the owner's route.
bool SsRoutingMatches(const Signal& signal, const SsInstance& instance);
SsOwner OwnerOf(const Signal& signal);  // its octets 12..17
// The process that sent a request.
uint8_t RequesterOf(const Signal& request);

}  // namespace app_ss
