// How the pieces of qif_link meet. Two links join the shelves: a SerDes link from each to the next, whose
// slow UART counts them off, and an RS485 bus that all share by a token, which carries whole signals.
#pragma once

#include "proto/signal/statistics.h"
#include "qif/common/client.h"

namespace shelves {

enum LinkTimerId : uint8_t { kRolePollTimer = 64, kTokenWatchTimer = 65, kStatisticsTimer = 66 };

struct Links {
  bool nolink = false;

  // As they were when the role settled.
  bool first = false;
  bool last = false;

  // Until it has settled, a slave shows whatever number it read last.
  uint8_t shelf_no = kUnknownShelf;
  bool settled = false;

  ShelfLinkCounters counters{};

  bool solo() const { return shelf_no == kMasterShelf && last; }
};

extern Links links;

// role.cpp
void StartWithoutLinkBoard();
void StartRolePoll();
void OnRolePoll();
void CloseSerdes();

// bus.cpp
void OpenBus();
void CloseBus();
void SetBusAddress();
void RS485Write(const Signal& signal);
// One read of the bus: packets, each after its length (2 octets, little-endian).
void ReceiveBusPackets(ByteView block);
std::optional<uint32_t> ReadTokenCount();
void StartToken();
void StopToken();

// token_watch.cpp
void StartTokenWatch();  // once; later calls do nothing
void OnTokenWatch();
bool TokenMoved();

}  // namespace shelves
