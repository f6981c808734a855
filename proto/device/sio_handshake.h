// The handshake lines of the CPU board's serial port.
#pragma once

#define SIO_HANDSHAKE_NODE "/dev/sio_handshk"

// Each takes a uint16_t, the level of the line: 0 is active.
enum { SIO_DTR_SET = 1, SIO_DSR_GET = 2, SIO_DCD_GET = 3 };

// The names that the paging interface knows them by.
enum { TAP_DSR_GET = SIO_DSR_GET, TAP_DCD_GET = SIO_DCD_GET };
