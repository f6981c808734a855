// A handset's link. It lives for as long as a call, a dialogue or a reservation needs it or a message waits
// for it, and pages the handset until it has a connection.
#pragma once

#include <vector>

#include "lib/qsf/qsf.h"
#include "proto/signal/iwu.h"
#include "server/dect/lc.h"

namespace dect {

enum class CallPhase { kNone, kUp, kReleasedByHandset, kReleasedByServer };

struct Link {
  struct Message {
    uint8_t code;
    Bytes payload;
  };

  Ppid ppid = kNoPpid;
  std::optional<MacAddress> mac;

  std::vector<Message> waiting;  // for the connection
  int pages = 0;
  Timer page_timer;

  bool reserved = false;
  Timer reservation_timer;

  CallPhase call = CallPhase::kNone;
  bool ciphering_rejected = false;
  Timer release_timer;

  bool dialogue = false;
};

Link* FindLink(Ppid ppid);

// Whoever changes what a link is needed for calls TendLink afterwards, which pages, or releases and deletes
// it.
Link& GetLink(Ppid ppid);
void TendLink(Link& link);
void ForgetLinks();

void SendToHandset(Link& link, uint8_t code, ByteView payload);

// As the IWU, with the handset's PP address.
void SendToApplication(ProcessId to, Ppid ppid, Event event, SubEvent primitive, ByteView payload = {});

// Tells which base station carries the link. Call control and messaging take that only after a set-up.
void ReportBaseStation(const Link& link, ProcessId to);

// Ends the call, the dialogue and the reservation, towards their owners, and deletes the link.
void FailLink(Link& link, uint8_t reason);

void OnLinkRequest(const Signal& signal);
void LoseReservation(Link& link);

}  // namespace dect
