// What the files of HL_ME share. Voice is always joined in the time-slot interchange, between a handset's leg
// and its other side: a line's media channel, an analog line, or another handset's leg.
#pragma once

#include <unordered_map>

#include "lib/qsf/qsf.h"
#include "proto/signal/hl_me_resource.h"
#include "proto/signal/tsi.h"
#include "server/dect/hl_me/hl_me.h"

namespace dect {

struct MediaChannel {
  MrLid lid = kNoMrLid;
  TsiLid backplane = kNoTsiLid;
};

// The way from the switch to the handset. To an IP base station it leads through a media channel of its own.
struct Leg {
  enum Step { kNotAsked, kAwaitUplane, kAwaitChannel, kAwaitSession, kAwaitComplete, kAwaitConnect, kReady };

  Step step = kNotAsked;
  MacAddress mac{};
  uint32_t context = 0;
  Timer timer;
  MediaChannel channel;
  SockAddr rfp_address;
  SockAddr channel_address;
  MrSrtpKey key_to_rfp{};
  MrSrtpKey key_from_rfp{};
};

struct Voice {
  Ppid ppid = kNoPpid;
  Leg leg;
  TsiLid analog_line = kNoTsiLid;
  Ppid partner = kNoPpid;
  Ppid listens_to = kNoPpid;
  Ppid listener = kNoPpid;
  bool muted = false;
  TsiLid switched_to = kNoTsiLid;
};

// A channel that faces a SIP peer, or feeds a firmware download.
struct LineChannel {
  Ppid ppid;  // of the line
  ProcessId owner;
  MediaChannel channel;
};

struct HlMeState {
  std::unordered_map<Ppid, Voice> voices;
  std::unordered_map<uint32_t, LineChannel> requested;  // by context
  std::unordered_map<MrLid, LineChannel> line_channels;
  std::unordered_map<Ppid, MrLid> channel_of_line;
  std::unordered_map<RfpNo, std::array<SockAddr, 2>> rfp_addresses;
  uint16_t contexts = 0;
};

HlMeState& hl_me();

// The low half is the PPID.
inline uint32_t NewContext(Ppid ppid) { return uint32_t{++hl_me().contexts} << 16 | ppid; }

// voice.cpp
Voice* FindVoice(Ppid ppid);
std::vector<Ppid> HandsetsOf(Ppid line);
void Switch(Voice& voice);
void Unswitch(Voice& voice);  // from its line
void MuteChannel(TsiLid lid);

// leg.cpp
void OpenLeg(Voice& voice, MacAddress mac);
void CloseLeg(Leg& leg);
void OnUplaneCfm(const Signal& signal);
void OnLegChannel(const MrAllocateCfm& cfm);
void OnSessionNewCfm(const Signal& signal);
void OnCompleteCfm(const Signal& signal);
void OnUplaneConnectCfm(const Signal& signal);

// channels.cpp
void OnResourceAllocateReq(const Signal& signal);
void OnAllocateCfm(const Signal& signal);
void OnReleaseCopy(const Signal& signal);
void OnChannelLost(const Signal& signal);
TsiLid LineChannelOf(Ppid handset);
void ReleaseFirmwareChannel(Ppid handset);
void ReleaseChannel(MrLid lid);

}  // namespace dect
