/* rfphdlc: the RFP line card, a backplane card whose FPGA carries one HDLC link per port to a wired
 * base station (RFP), and one UART that can be switched onto any one port for a firmware update.
 * Each port has a message device "rpn<slot*8+port>" towards qif_bif. */
#pragma once

#include "drivers/qbp/board/mainfpgaio.h"
#include "drivers/qbp/board/tlvclass.h"
#include "drivers/qbp/qbp.h"
#include "proto/device/rfp_line_card.h"

#define RFP_PORTS 8
#define RFP_STATS 64 /* slot * 8 + port */
#define RFP_FIFO_SIZE 512
#define RFP_FRAME_BYTES 31 /* control byte, code and data */
#define RFP_RX_BUFFER 32
#define RFP_POLL_TICKS 2

/* The task lists of a port. */
enum rfp_list {
	LIST_TO_ZOMBIE = 0,
	LIST_ZOMBIE = 1,
	LIST_START_UP = 2,
	LIST_NORMAL = 3,
	LIST_POWERED_DOWN = 4,
	LIST_MODEM = 5,
	LIST_NONE = -1,
};

struct rfp_frame {
	struct list_head link;
	u8 ack_timer; /* running */
	unsigned long ack_due;
	u8 unnumbered;
	u8 is_static : 1;
	u8 length; /* on the wire, control byte included */
	u8 transmissions;
	u8 filled;		   /* of the message, while a write brings it in parts */
	u8 bytes[RFP_FRAME_BYTES]; /* control byte, then code and data */
};

struct rfp_l2_stats {
	u32 wrong_sequence;
	u32 ok_sequence;
	u32 error_level;
	u32 reset_frames;
	u32 invalid_header;
	u32 jailed;
};

struct rfp_card;
struct rfp_port;

struct rfp_device {
	struct rfp_card *card;
	struct tlv_device *tlv;
	struct rfp_port *port;
	wait_queue_head_t from_hard_wq;
	wait_queue_head_t to_hard_wq;
	struct kfifo from_hard;
	struct kfifo to_hard;
	u8 *read_buffer;
	u8 *write_buffer;
	struct semaphore lock; /* read, write and poll */
	struct cdev *cdev;     /* its own, for an open file holds it beyond the card's removal */
	struct rfp_frame *pending; /* of a write that held part of a message */
};

/* Layer 1: the port's HDLC controller. */
struct rfp_l1 {
	u8 rx_state;
	u8 rx_length;
	u8 rx_buffer[RFP_RX_BUFFER];
	u8 tx_length;
	u8 tx_index;
	const u8 *tx_frame;
	void __iomem *hdlc;
	u16 shadow;
	bool initialised;
	u32 rx_errors; /* consecutive bytes read under a receive error */
};

struct rfp_task {
	const char *name;
	int (*run)(struct rfp_card *card, struct rfp_port *port);
	u16 delay;
};

struct rfp_port {
	u8 number;
	u8 slot;
	const struct rfp_task *tasks;
	u8 task;
	u8 task_count;
	unsigned long task_due;
	struct rfp_device *dev;
	int requested;
	int mode;
	u16 prescale;
	u8 stop_bits;
	struct rfp_l1 l1;
	struct list_head tx_queue;
	struct list_head free_list;
	struct rfp_frame control_frame;
	struct rfp_frame cdv_frame;
	u8 reset_received;
	u32 link_up;
	u8 sync_ok;
	u8 sync_errors;
	u16 sequence; /* V(S) 15-13, V(A) 12-10, V(R) 9-7, outstanding 6-4 */
	u16 cdv;
	u16 cdv_with_offset;
	u16 cdv_ticks;
	u8 in_sync;
	u8 ack_pending;
	unsigned long ack_due;
	void __iomem *dnic_control;
	void __iomem *cdv_register;
	void __iomem *card_base;
};

/* Held by the bus and by each open file. Its removal marks it gone, which read, write, poll and
 * ioctl check, and wakes every sleeper. */
struct rfp_card {
	struct kref references;
	bool gone;
	/* The ports' queues, lists and task state and the message FIFOs, between the poll timer and
	 * the files; taken before the UART's. */
	spinlock_t lock;
	struct qbp_device *kd;
	void __iomem *base;
	u32 slot;
	struct rfp_port ports[RFP_PORTS];
	u8 port_count;
	u8 cdv_index;
	u8 cdv_bytes[RFP_PORTS];
	u16 dnic_pins;
	dev_t devt;
	bool region;
	struct timer_list poll_timer;
	struct timer_list led_timer;
	bool uart;
	struct rfp_device devices[RFP_PORTS];
};

extern bool l1_trace_frames;
extern bool l1_debug_rx_fsm;

/* Core. Under the card's lock. */
int from_hard_fifo_put(struct rfp_device *dev, const u8 *data, int length);

/* Layer 2 */
void bif_phys_init(struct rfp_card *card);
void bif_phys_exit(struct rfp_card *card);
/* False when the card is gone; the frame is then the caller's still. */
bool sdu_to_bif2(struct rfp_port *port, struct rfp_frame *frame);
struct rfp_frame *bl2_alloc_tx_frame(struct rfp_port *port);
void bl2_free_tx_frame(struct rfp_port *port, struct rfp_frame *frame);
void frame_received(struct rfp_port *port, const u8 *frame, unsigned int length);
u8 bl2_get_rpn(const struct rfp_port *port);
u8 bl2_get_slot(const struct rfp_port *port);
/* The entry of index slot * 8 + port, or NULL above 63. */
struct rfp_l2_stats *get_statistics_l2(unsigned int index);
void reset_statistics(void);

/* Layer 1 */
void __iomem *l1_get_hdlc_base(void __iomem *card_base, int port);
void __iomem *l1_get_cdv_base(void __iomem *card_base, int port);
void __iomem *l1_get_dniccc_base(void __iomem *card_base, int port);
int bif_rfp_power_on(struct rfp_card *card, struct rfp_port *port);
int bif_rfp_power_off(struct rfp_card *card, struct rfp_port *port);
bool bif_dnic_is_sync(struct rfp_port *port);
void bif_rfp_led_set(struct rfp_port *port, unsigned int value);
void hdlc_init(struct rfp_l1 *l1);
void hdlc_reset(struct rfp_l1 *l1);
void hdlc_enable_xmit(struct rfp_l1 *l1);
u16 hdlc_update_cdv(struct rfp_port *port);
void bl1_to_hard(struct rfp_port *port, const u8 *frame, unsigned int length);
int bl1_hard_tx_ready(struct rfp_port *port);
void bl1_hard_tx(struct rfp_port *port);
void bl1_hard_rx(struct rfp_port *port);
u32 *get_statistics_l1(unsigned int index);
void reset_statistics_l1(void);

/* UART and power LED */
int fpga_rfp_uart_init(struct rfp_card *card);
void fpga_rfp_uart_exit(struct rfp_card *card);
void uart_set_rx_ready(u8 flag, u32 slot);
void uart_reset_fifos(u32 slot);
void uart_configure(struct rfp_card *card, u8 stop_bits, u16 prescale);
void poll_fpga_uart_rx(u32 slot);
void poll_fpga_uart_tx(u32 slot);
void cpower_led_set(void __iomem *card_base, int value);
void cpower_timer_init(struct rfp_card *card);
