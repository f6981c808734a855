/* What the source units of the module serdeslink share: the main FPGA's window onto the link FPGA.
 */
#pragma once

#include "drivers/kernel.h"

/* Registers of the control window. */
#define SERDES_REG_STATUS 0x00
#define SERDES_READ_DONE 0x80
#define SERDES_UART_RECEIVED 0x40
#define SERDES_WRITE_PENDING 0x10
#define SERDES_LINK_READY 0x08
#define SERDES_REG_READ_DATA 0x02
#define SERDES_REG_UART_RX 0x04
#define SERDES_REG_GPI 0x06
#define SERDES_REG_GPO 0x08
#define SERDES_REG_UART_TX 0x0A

u16 serdes_read_control(u32 reg);
void serdes_write_control(u16 value, u32 reg);

/* Registers of the link FPGA. These two wait for the link, but not for ever: the read gives the
 * register's value, and both give -ETIMEDOUT, logged once, when the link FPGA does not answer. A
 * write that cannot go is not made. */
int __must_check serdesbuf_ioread16be(u32 offset);
int serdesbuf_iowrite16be(u16 value, u32 offset);

bool serdes_is_link_register(loff_t offset);

/* Waits until the link is up, then reads: -ETIMEDOUT when the link is not up in 10 ms or the link
 * FPGA does not answer the read. */
int serdes_read_when_ready(u32 offset, u16 *value);

/* Reads, waiting up to 10 ms for the answer: -ETIMEDOUT when none comes. */
int serdes_read_patiently(u32 offset, u16 *value);

void serdes_clear_stale_read(void);

extern const struct file_operations serdes_tsi_fops;
extern const struct file_operations serdes_io_fops;
extern const struct file_operations serdes_uart_fops;

void serdes_io_init(void);
void serdes_uart_init(void);
void serdes_uart_stop(void);
