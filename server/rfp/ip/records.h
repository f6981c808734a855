// The table of IP base stations: what is configured, what each has reported, and its link.
#pragma once

#include <span>

#include "lib/qsf/qsf.h"
#include "proto/link/rfp.h"
#include "proto/signal/ip_rfp.h"
#include "server/core/socket_queue.h"

namespace ip_rfp {

inline constexpr RfpNo kFirstRfp = kWiredRfpCount;
inline constexpr RfpNo kLastRfp = kRfpCount - 1;

// The `link_info` of a base station that has lost its synchronisation or has not said.
inline constexpr uint32_t kNoSync = RFP__LINK__DECT_SYNC_LOST;

// What becomes of the indications of one MAC connection.
struct IpRfpConnection {
  enum State { kDrop, kHold, kDeliver };

  State state = kDrop;
  std::vector<Signal> held;  // until the connection is admitted
};

struct IpRfpRecord {
  RfpRecordImage image{.rfp = kNoIpRfp, .link_info = kNoSync};
  bool unsaved = false;  // the files lack some of the image

  SocketQueuePtr queue;
  SockAddr own_address;  // the server's, on this link
  bool legacy = false;   // it speaks raw frames
  std::array<IpRfpConnection, rfp_link::kConnectionCount> connections;

  RfpNo number() const;  // of its slot, whatever a file has put into the image
  bool in_use() const { return image.state != kIpRfpFree; }
  bool has_link() const { return image.state > kIpRfpKnown; }
  bool up() const { return image.state == kIpRfpUp; }
  bool has_capability(Rfp__Capabilities capability) const { return image.capabilities & capability; }
  bool syncs_by_radio() const {
    return image.sync_type == RFP__DECT__SYNC_TYPE__RADIO || image.sync_type == RFP__DECT__SYNC_TYPE__GATEWAY;
  }
};

// Every RFP number has a slot, since management may write any; null above them.
IpRfpRecord* FindSlot(uint32_t rfp);
std::span<IpRfpRecord> AllSlots();

// Those from `first` to `last` that exist.
std::span<IpRfpRecord> Slots(RfpNo first = kFirstRfp, RfpNo last = kLastRfp);

// Whether it runs on the server's own machine.
bool IsLocalBaseStation(const IpRfpRecord& record);
bool IsRemoteBaseStation(RfpNo rfp);

// Logs the text behind the base station's numbers.
void LogRfp(int level, const IpRfpRecord& record, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

void NotifyMonitor(const IpRfpRecord& record, SubEvent what);

}  // namespace ip_rfp
