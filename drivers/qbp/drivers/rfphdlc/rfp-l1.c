/* Layer 1 of an RFP port: its registers, the tagged bytes of the HDLC receive FIFO turned into
 * frames by a small state machine, frames written into the transmit FIFO, power, LED, DNIC sync and
 * CDV. */
#include "drivers/qbp/drivers/rfphdlc/rfphdlc.h"

#define PORT_CONTROL 0x00
#define HDLC_DATA 0x20
#define HDLC_STATUS 0x22

#define CONTROL_POWER 0x0008
#define CONTROL_SYNC 0x0018
#define CONTROL_LED_MASK 0xff99

#define STATUS_RX_ERROR 0x8000
#define STATUS_RX_DATA 0x4000
#define STATUS_TX_EMPTY 0x0080
#define STATUS_TX_IDLE 0x0040
#define RX_LEVEL(status) (((status) >> 8) & 0x3f)
#define TX_LEVEL(status) ((status)&0x3f)
#define FIFO_ENTRIES 63
#define TX_WAIT_LEVEL 32
#define DATA_LAST 0x100

#define CDV_ZERO 712
#define CDV_SCALE 8294
#define CDV_LIMIT 200
#define CDV_FLAG 0x8000
#define CDV_PORT_OFFSET 162

enum { W_FIRST = 0, W_FCS = 1 };
enum { PACKET = 0, FIRST = 1, GOOD_FCS = 2, BAD_FCS = 3 };
enum { ACT_RESET, ACT_NONE, ACT_RESTART, ACT_DELIVER };

static u32 statistics_l1[RFP_STATS];
static u32 rx_overflows; /* of all ports and cards */

static const u16 led_bits[] = { 0x0000, 0x0002, 0x0022, 0x0004, 0x0044,
				0x0026, 0x0066, 0x0006, 0x0066, 0x0046 };

struct rx_entry {
	u8 next;
	u8 action;
	bool named;
};

static const struct rx_entry rx_table[4][2] = {
	/*               W_FIRST                           W_FCS */
	[PACKET] = { { W_FIRST, ACT_RESET, true }, { W_FCS, ACT_NONE, false } },
	[FIRST] = { { W_FCS, ACT_NONE, false }, { W_FCS, ACT_RESTART, true } },
	[GOOD_FCS] = { { W_FIRST, ACT_RESET, true }, { W_FIRST, ACT_DELIVER, false } },
	[BAD_FCS] = { { W_FIRST, ACT_RESET, true }, { W_FIRST, ACT_RESET, false } },
};

static const char *const event_names[] = { "PACKET", "FIRST", "GOOD_FCS", "BAD_FCS" };
static const char *const state_names[] = { "W_FIRST", "W_FCS" };

static const char *event_name(unsigned int event)
{
	return event < ARRAY_SIZE(event_names) ? event_names[event] : "unknown event";
}

static const char *state_name(unsigned int state)
{
	return state < ARRAY_SIZE(state_names) ? state_names[state] : "unknown state";
}

u32 *get_statistics_l1(unsigned int index)
{
	return index < RFP_STATS ? &statistics_l1[index] : NULL;
}

/* The register's value, or the error of a read that the backplane never ended. */
static int hdlc_read(struct rfp_l1 *l1, u32 offset)
{
	return qbp_ioread16be(l1->hdlc + offset);
}

static void hdlc_write(struct rfp_l1 *l1, u32 offset, u16 value)
{
	qbp_iowrite16be(value, l1->hdlc + offset);
}

void __iomem *l1_get_hdlc_base(void __iomem *card_base, int port)
{
	return card_base + (port << 10 | 0x200);
}

void __iomem *l1_get_cdv_base(void __iomem *card_base, int port)
{
	return card_base + (port << 10 | 0x202);
}

void __iomem *l1_get_dniccc_base(void __iomem *card_base, int port)
{
	return card_base + (port << 10 | 0x204);
}

/* A register that cannot be read is not written: its other bits would be set from all-ones. */
static int update_control(struct rfp_port *port, u16 clear, u16 set)
{
	const int control = hdlc_read(&port->l1, PORT_CONTROL);

	if (control < 0)
		return control;
	hdlc_write(&port->l1, PORT_CONTROL, (control & ~clear) | set);
	return 0;
}

/* The power tasks go on with the list whatever the result: the next start-up powers the line again.
 */
int bif_rfp_power_on(struct rfp_card *card, struct rfp_port *port)
{
	update_control(port, 0, CONTROL_POWER);
	return 0;
}

int bif_rfp_power_off(struct rfp_card *card, struct rfp_port *port)
{
	update_control(port, CONTROL_POWER, 0);
	return 0;
}

/* A line whose control register cannot be read is not in sync. */
bool bif_dnic_is_sync(struct rfp_port *port)
{
	const int control = hdlc_read(&port->l1, PORT_CONTROL);

	return control >= 0 && (control & CONTROL_SYNC) == CONTROL_SYNC;
}

void bif_rfp_led_set(struct rfp_port *port, unsigned int value)
{
	if (value >= ARRAY_SIZE(led_bits))
		return;
	update_control(port, 0xffff & ~CONTROL_LED_MASK, led_bits[value]);
}

void hdlc_init(struct rfp_l1 *l1)
{
	l1->initialised = true;
}

void hdlc_reset(struct rfp_l1 *l1)
{
	l1->shadow = 0;
	hdlc_write(l1, HDLC_STATUS, 0);
	hdlc_write(l1, HDLC_STATUS, 0x22);
}

void hdlc_enable_xmit(struct rfp_l1 *l1)
{
	l1->shadow = 0x51;
	hdlc_write(l1, HDLC_STATUS, 0x51);
	hdlc_write(l1, HDLC_STATUS, l1->shadow | 0x22);
}

/* The raw count is scaled to tenths of the line's period; each port is told apart by its offset. A
 * count that cannot be read leaves the last one. */
u16 hdlc_update_cdv(struct rfp_port *port)
{
	const int raw = qbp_ioread16be(port->cdv_register);
	u16 value = 0;

	if (raw < 0)
		return port->cdv;
	if (raw >= CDV_ZERO) {
		value = ((u32)(raw - CDV_ZERO) * CDV_SCALE) >> 16;
		if (value > CDV_LIMIT)
			value |= CDV_FLAG;
	}
	if (port->cdv > value + 1 || value > port->cdv + 1)
		port->cdv = value;
	port->cdv_with_offset = port->cdv + (port->number % RFP_PORTS) * CDV_PORT_OFFSET;
	return port->cdv;
}

static void trace_frame(struct rfp_port *port, const char *what, const u8 *frame,
			unsigned int length)
{
	printk(KERN_DEBUG "RPN: %i,%d %s: (%u) %03o|", bl2_get_slot(port), bl2_get_rpn(port), what,
	       length, length ? frame[0] : 0);
	for (unsigned int i = 1; i < length; i++)
		pr_cont("%02x", frame[i]);
	pr_cont("\n");
}

void bl1_to_hard(struct rfp_port *port, const u8 *frame, unsigned int length)
{
	port->l1.tx_frame = frame;
	port->l1.tx_length = length;
	port->l1.tx_index = 0;
	if (l1_trace_frames)
		trace_frame(port, __func__, frame, length);
}

void bl1_hard_tx(struct rfp_port *port)
{
	struct rfp_l1 *l1 = &port->l1;
	const int status = hdlc_read(l1, HDLC_STATUS);
	unsigned int room;

	if (!l1->tx_frame || status < 0)
		return;
	if ((status & STATUS_TX_IDLE) && TX_LEVEL(status)) {
		pr_err("Invalid \n");
		return;
	}
	if (l1->tx_index) {
		if (status & STATUS_TX_EMPTY) {
			pr_err("TX FIFO underrun\n");
			l1->tx_frame = NULL;
			return;
		}
		if (TX_LEVEL(status) > TX_WAIT_LEVEL)
			return;
	} else if (!(status & STATUS_TX_EMPTY)) {
		return;
	}
	room = min_t(unsigned int, FIFO_ENTRIES - TX_LEVEL(status), l1->tx_length - l1->tx_index);
	for (unsigned int i = 0; i < room; i++) {
		const bool last = l1->tx_index + 1 == l1->tx_length;

		hdlc_write(l1, HDLC_DATA, l1->tx_frame[l1->tx_index++] | (last ? DATA_LAST : 0));
	}
	if (l1->tx_index >= l1->tx_length)
		l1->tx_frame = NULL;
	if (status & STATUS_TX_IDLE)
		hdlc_write(l1, HDLC_STATUS, l1->shadow | 0x02);
}

int bl1_hard_tx_ready(struct rfp_port *port)
{
	if (!port->l1.tx_frame)
		return 1;
	bl1_hard_tx(port);
	return !port->l1.tx_frame;
}

static void run_action(struct rfp_port *port, u8 action)
{
	struct rfp_l1 *l1 = &port->l1;

	switch (action) {
	case ACT_RESET:
		l1->rx_length = 0;
		break;
	case ACT_RESTART:
		l1->rx_buffer[0] =
			l1->rx_buffer[min_t(unsigned int, l1->rx_length - 1, RFP_RX_BUFFER - 1)];
		l1->rx_length = 1;
		break;
	case ACT_DELIVER:
		if (l1_trace_frames)
			trace_frame(port, "bl1_rx_to_l2", l1->rx_buffer, l1->rx_length);
		frame_received(port, l1->rx_buffer, l1->rx_length);
		l1->rx_length = 0;
		break;
	}
}

static void bl1_rx_fsm(struct rfp_port *port, u8 event, u8 byte)
{
	struct rfp_l1 *l1 = &port->l1;
	const struct rx_entry *entry = &rx_table[event][l1->rx_state];
	u32 *too_long = get_statistics_l1(bl2_get_slot(port) * RFP_PORTS + bl2_get_rpn(port));

	if (l1_debug_rx_fsm)
		printk(KERN_DEBUG "RPN L1 RX FSM: %i,%d |%01x|%02x| %s(%s)->{%s}=>{%s} len(%u)\n",
		       bl2_get_slot(port), bl2_get_rpn(port), event, byte,
		       entry->named ? "unexpected " : "", event_name(event),
		       state_name(l1->rx_state), state_name(entry->next), l1->rx_length);
	l1->rx_buffer[min_t(unsigned int, l1->rx_length, RFP_RX_BUFFER - 1)] = byte;
	if (l1->rx_length < RFP_RX_BUFFER) {
		l1->rx_length++;
		run_action(port, entry->action);
		l1->rx_state = entry->next;
		return;
	}
	/* The 33rd byte: the frame is lost whole. A FIRST byte still starts the next one. */
	if (rx_overflows++ % 100 == 0 && too_long)
		(*too_long)++;
	hdlc_reset(l1);
	l1->rx_length = 0;
	hdlc_enable_xmit(l1);
	if (event == FIRST) {
		l1->rx_buffer[0] = byte;
		l1->rx_length = 1;
		l1->rx_state = W_FCS;
	} else {
		l1->rx_state = W_FIRST;
	}
}

/* A frame that lost a byte to a read that the backplane never ended is dropped whole, and the FIFO
 * is left for the next pass. */
static void drop_rx_frame(struct rfp_l1 *l1)
{
	l1->rx_length = 0;
	l1->rx_state = W_FIRST;
}

void bl1_hard_rx(struct rfp_port *port)
{
	struct rfp_l1 *l1 = &port->l1;
	int status = hdlc_read(l1, HDLC_STATUS);
	unsigned int level;

	if (status < 0)
		return;
	level = RX_LEVEL(status);
	if (!(status & STATUS_RX_DATA) && level < RFP_RX_BUFFER)
		return;
	for (unsigned int i = 0; i < level; i++) {
		const int word = hdlc_read(l1, HDLC_DATA);

		if (word < 0) {
			drop_rx_frame(l1);
			return;
		}
		if (status & STATUS_RX_ERROR) {
			if (++l1->rx_errors % 100 == 0)
				pr_err("Uhhh! fifo.rx_frm_err: %d slot: %d rpn: %d\n",
				       l1->rx_errors, bl2_get_slot(port), bl2_get_rpn(port));
			status = hdlc_read(l1, HDLC_STATUS);
			if (status < 0) {
				drop_rx_frame(l1);
				return;
			}
			bl1_rx_fsm(port, BAD_FCS, word & 0xff);
		} else {
			l1->rx_errors = 0;
			bl1_rx_fsm(port, (word >> 8) & 3, word & 0xff);
		}
	}
	hdlc_write(l1, HDLC_STATUS, l1->shadow | 0x20);
}

void reset_statistics_l1(void)
{
	memset(statistics_l1, 0, sizeof(statistics_l1));
}
