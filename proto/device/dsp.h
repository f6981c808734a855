// The voice DSPs of the media-resource card: their maintenance devices and their frame devices.
#pragma once

#include "proto/device/types.h"

#define DSPCTL_NODE "/dev/dspctl%d"
#define DSP_WRITE_SIDE_NODE "/dev/pcm2adpcmdsp%d"  // PCM frames from user space to the TDM bus
#define DSP_READ_SIDE_NODE "/dev/adpcm2pcmdsp%d"   // frames from the TDM bus to user space

#define DSPCTL_WORDS 1024

// The argument of every maintenance request.
struct dspctl_block {
  uint16_t address;  // gain: the channel
  uint16_t length;   // mwrite: the word; gain: the gain
  uint16_t data[DSPCTL_WORDS];
};
static_assert(sizeof(struct dspctl_block) == 2052, "");

// Written as literals: _IOW of a 2052-byte record gives other numbers on other CPUs.
#define DSPCTL_MREAD 0x88046401u
#define DSPCTL_MWRITE 0x88046402u
#define DSPCTL_GAIN 0x88046403u

// Requests of the frame devices. A start's argument is the mode (an RTP payload type: 0 G.711 u-law,
// 8 G.711 A-law, 2 G.726-32) with the gain in the second byte (100 is 0 dB).
enum { DSP_FRAME_START = 0, DSP_FRAME_STOP = 1 };
enum { DSP_MODE_PCMU = 0, DSP_MODE_G726 = 2, DSP_MODE_PCMA = 8 };
enum { DSP_GAIN_0DB = 100 };
