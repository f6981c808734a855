// What each line application keeps in a call instance, from its first signal until it is idle again.
#pragma once

#include "lib/qsf/signal.h"
#include "lib/qsf/timer.h"
#include "proto/signal/identities.h"

namespace app_cc {

enum class D2dState : uint8_t {
  Idle,
  WaitIncoming,  // the called handset is being alerted
  Connected,     // the caller is dialling, or the two are joined
};

struct AppCCD2dData {
  D2dState state = D2dState::Idle;
  std::optional<Pmid> partner;
  std::string digits;
  bool collecting = true;
  bool connected = false;
  Timer wait_release_timer;
};

enum class SipLineState : uint8_t {
  Idle,
  WaitOutgoing,
  WaitIncoming,
  Connected,
  WaitIntfRelease,
  WaitPpRelease,
  WaitReserve,
};

struct AppCCSipData {
  SipLineState state = SipLineState::Idle;
  std::string dialled_number;
  Timer digit_pause_timer;
  Signal queued_info;  // the digits behind a pause
};

enum class AnalogLineState : uint8_t { Idle, ClipReceived, WaitIncoming, WaitDialTone, Connected };

inline constexpr size_t kMaxClipNumber = 20;
inline constexpr size_t kMaxClipDate = 8;
inline constexpr size_t kMaxClipName = 50;
inline constexpr size_t kDtmfRing = 30;

struct AppCCAnalogData {
  AnalogLineState state = AnalogLineState::Idle;
  std::string clip_digits;  // dialled on an outgoing call, to tell whether it is for a local user
  bool ring_led = false;
  bool alerting_on = false;   // the handset was told to alert, and not yet to stop
  bool internal_clip = true;  // a called local user may yet be found among the digits
  uint8_t clip_type = 0;      // of the line, as in its settings
  uint32_t port_key = 0xFFFFFFFF;

  Timer ring_detect_timer;
  Timer dial_tone_timer;
  Timer ringing_period_timer;
  Timer dtmf_detect_timer;
  Timer detach_timer;

  // The caller identity that the line gave.
  std::string clip_number;
  std::string clip_date;  // month, day, hour and minute, two digits each
  std::string clip_name;
  std::array<char, kDtmfRing> dtmf_buffer{};
  uint8_t dtmf_index = 0;  // where the next character goes
  std::string dtmf_number;
};

enum class SuotaState : uint8_t { Idle, WaitIncoming, Connected };

enum class SuotaResource : uint8_t { kNone, kRequested, kReady };

struct AppCCSuotaData {
  SuotaState state = SuotaState::Idle;
  SuotaResource resource = SuotaResource::kNone;
  bool handset_ready = false;  // it said so before its media channel was
  uint8_t job = 0;             // as the scheduler numbered it
  Timer protocol_poll_timer;
};

}  // namespace app_cc
