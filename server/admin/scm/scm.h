// How the pieces of the system control manager meet. Shelves and slots are numbered from 1 here.
#pragma once

#include "lib/qsf/qsf.h"
#include "lib/qsf/system.h"
#include "proto/emd/message.h"
#include "proto/signal/scm.h"
#include "server/admin/admin.h"

namespace admin {

enum ScmTimerId : uint8_t {
  kCardDetectTimer = 11,
  kAnalogSetupTimer = 12,
  kNvmWriteTimer = 13,
  kRestartTimer = 16,
  kSupervisionTimer = 17,
};

// The table index of a shelf or slot. Numbers outside 1 to 8 wrap, so no index leaves a table.
constexpr unsigned IndexOf(unsigned number) { return (number - 1) % 8; }

template <typename S>
S ToShelf(uint8_t shelf, S signal) {
  signal.header().DstShelfNo = shelf;
  return signal;
}

template <typename S>
S ToCard(uint8_t shelf, uint8_t card, S signal) {
  signal.header().DstCardNo = signal.header().OrgSrcCardNo = card;
  return ToShelf(shelf, std::move(signal));
}

// scm.cpp
void SendScmEmdAnswer(const Signal& request, EmdEvent event, EmdSubEvent sub_event, ByteView payload = {});

// restart.cpp
void WriteRestartReason(std::string_view text, RestartKind kind);
void WriteStartUpReason();
void OnRestartTimer();

// supervisor.cpp
void StartScmInterface();
void OnSupervisionTimer();

// shelf_chain.cpp
void HandleMultiLinkEvent(const Signal& signal);
bool IsMasterShelf();
void OnStartCardDrivers(const Signal& signal);
void OnCardDetectTimer();

// cards.cpp
void ClearCardTables();
const CardRecord& CardIn(unsigned shelf, unsigned slot);
ShelfRecord& ShelfRecordOf(unsigned shelf);
void SetShelfAri(const Ari& ari);
void OnCardReport(const Signal& signal);
void OnShelfReport(const Signal& signal);
void OnLineRfpServerReady(uint8_t shelf);
void OnCardInterfaceReady(CardType kind, uint8_t shelf, uint8_t slot);
void ForgetReadiness(uint8_t shelf);

// line_rfp_ports.cpp
void DisableSwitchedOffPorts(uint8_t shelf, uint8_t slot);

// ringing_marker.cpp
void OnRingingLineD1(const Signal& signal);

// inventory.cpp
void HandleEmdSysOptionEvent(const Signal& signal, const EmdMessage& request);

}  // namespace admin
