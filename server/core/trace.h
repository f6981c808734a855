// The server's trace: lines that tell an engineer what handsets, lines and base stations are doing. Every
// line is kept in the buffers of its level; those within the trace level that pass the filters also go to the
// log and to the EMD clients. Only the event loop's thread may trace.
#pragma once

#include "proto/signal/identities.h"

// Levels: 0 always shown, 2 subscriptions and abnormal events, 3 calls, 4 dropped, 5 debugging.
//
// `keys` has one letter for each value that follows it: "p" a PPID, "l" an analog line (its AnalogPortKey),
// "r" an RFP number, "x" a second RFP number; " " has no values.
//
//   TracePrint(3, "pr", ppid, rfp, "Call connected on RFP %d\n", rfp);
void TracePrint(int level, const char* keys, const char* format, ...) __attribute__((format(printf, 3, 4)));
void TracePrint(int level, const char* keys, uint32_t key, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void TracePrint(int level, const char* keys, uint32_t key1, uint32_t key2, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void TracePrint(int level, const char* keys, uint32_t key1, uint32_t key2, uint32_t key3, const char* format,
                ...) __attribute__((format(printf, 6, 7)));

// The low and the high four bits of the trace byte, each in its place.
uint8_t GetTraceLevel();
uint8_t GetTraceMessageFlags();

// Returns the previous level.
uint8_t SetTraceLevel(uint8_t level);

// The messaging trace switch: most trace lines of the messaging service are written only while it is on.
bool IsMsfTraceEnabled();
void SetMsfTrace(bool on);

// The top three bits of an action are the trace message flag that asks for it.
enum class CallAction : uint8_t {
  kIncomingStarted = 33,
  kOutgoingStarted = 34,
  kConnectedByHandset = 35,
  kConnectedByLine = 36,
  kDigits = 37,  // data: the digits
  kCallFreed = 41,
  kMessagingToHandset = 0x41,
  kMessagingFromHandset = 0x42,
  kMessagingReleased = 0x49,
  kConnectedOnRfp = 0x81,     // data: the RFP, le16
  kHandoverCompleted = 0x82,  // data: the new and the old RFP, le16 each
  kHandoverCancelled = 0x83,  // likewise
};

// Tells the EMD clients, when the trace message flags ask for it.
void SendPpCallActionInd(CallAction action, Ppid ppid, ByteView data = {});

// Tells the EMD clients, when it is news.
void SendRfpUpDownInd(RfpNo rfp, bool up);
