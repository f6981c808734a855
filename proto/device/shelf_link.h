// The links between shelves: the multi-link bus, the SerDes link's control lines and UART, the 4 MHz clock.
#pragma once

#include "proto/device/types.h"

// Exists when no link board is mounted.
#define NOLINK_ATTRIBUTE "/proc/nolink"

// A write is one frame: priority, 16-bit little-endian length, payload. A read gives whole packets: length,
// payload. A payload of one byte is a receive error.
#define MULTILINK_NODE "/dev/multilink"
#define MULTILINK_ATTRIBUTES "/sys/devices/platform/86000000.mainfpga/86002800.mfpga_multilink/"

enum {
  CMD_USER_SET_SHELF_ADDRESS = 0,  // uint32_t: own shelf | next shelf << 8, or bit 31 for a solo shelf
  CMD_USER_GET_TOKEN = 1,          // uint32_t
  CMD_USER_START_TOKEN = 2,        // no argument
  CMD_USER_STOP_TOKEN = 3,         // no argument
};

enum { MULTILINK_HIGH_PRIORITY = 0, MULTILINK_LOW_PRIORITY = 1, MULTILINK_MAX_FRAME = 2046 };

enum {
  MULTILINK_DLE_ERROR = 2,
  MULTILINK_LENGTH_ERROR = 3,
  MULTILINK_CHECKSUM_ERROR = 4,
  MULTILINK_STX_ERROR = 5,
  MULTILINK_ETX_ERROR = 6,
};

#define SERDES_UART_NODE "/dev/serdes_uart"
#define SERDES_IO_NODE "/dev/serdes_io"

// Each takes a uint16_t.
enum {
  SERDES_IO_SET_GPO = 1,
  SERDES_IO_OR_GPO = 2,
  SERDES_IO_CLEAR_GPO = 3,
  SERDES_IO_GET_STATUS = 4,  // the link board's input lines, which show the SERDES_STATUS bits
  SERDES_IO_GET_GPI = 5,     // despite its name, the status register of the SerDes window
};

enum { SERDES_STATUS_FIRST = 1, SERDES_STATUS_LAST = 2, SERDES_STATUS_IN_SYNC = 4 };

#define FPGA_GPIO_NODE "/dev/gpio"

enum { FPGA_GPIO_RESYNC_4MHZ = 4 };  // no argument
