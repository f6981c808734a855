// The time-slot interchanges: the primary one on the link board and the secondary one in the main FPGA.
// A channel is bank << 11 | slot. A request that succeeds returns 1.
#pragma once

#include "proto/device/types.h"

#define SERDES_TSI_NODE "/dev/serdes_tsi"
#define SEC_TSI_NODE "/dev/sec_tsi"

enum {
  TSI_INIT = 6,               // primary only; no argument
  SET_PRI_TSI = 7,            // primary only; tsi_connection
  MUTE_PRI_TSI = 8,           // primary only; uint16_t channel
  MUTE_DETECT_START = 11,     // tsi_handover; EBUSY when no detector is free
  MUTE_DETECT_STOP = 12,      // uint16_t: the handover's first channel
  TSI_HANDOVER_PROCEED = 13,  // uint16_t: the handover's first channel
};

enum { TSI_BANK_SHIFT = 11, TSI_SLOT_MASK = 0x7FF };

// On the board this is the word source << 16 | destination.
struct tsi_connection {
  uint16_t source;
  uint16_t destination;
};
static_assert(sizeof(struct tsi_connection) == 4, "");

// From a wired (W) or LAN (L) base station to another.
enum { TSI_HANDOVER_W2W = 1, TSI_HANDOVER_W2L = 2, TSI_HANDOVER_L2W = 3, TSI_HANDOVER_L2L = 4 };

// `first` hears `second` at once. When `first` carries a signal, `second` hears it and `mute` falls silent.
struct tsi_handover {
  uint16_t type;
  uint16_t mute;    // the handset's current channel
  uint16_t first;   // its next channel
  uint16_t second;  // the other party
};
static_assert(sizeof(struct tsi_handover) == 8, "");

// What one write to the secondary TSI takes; the low 16 bits of each field count.
// Register 2a + 1 holding 2b + 1 makes slot a hear slot b.
struct sec_tsi_record {
  uint32_t value;
  uint32_t index;
};
static_assert(sizeof(struct sec_tsi_record) == 8, "");

enum { SEC_TSI_MUTE = 0x400 };
