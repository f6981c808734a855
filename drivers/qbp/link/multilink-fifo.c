/*
 * The controller's FIFOs. The interrupt only moves received words into a stream; one thread
 * assembles them into messages and feeds the transmitter.
 */
#include "drivers/qbp/board/mainfpgaio.h"
#include "drivers/qbp/link/multilink.h"

#define TX_FIRST_WORD 0x200
#define TX_LAST_WORD 0x100
#define TX_MAX_MESSAGES 14

#define RX_STATUS(word) ((word) >> 8 & 0xF)
#define RX_DATA 0
#define RX_LAST 15
#define RX_MAX_MESSAGE 2048

#define RESET_PULSE_US 5

u16 ml_read(struct multilink *ml, u32 reg)
{
	return mfpga_ioread16be(ml->regs + reg);
}

void ml_write(struct multilink *ml, u16 value, u32 reg)
{
	mfpga_iowrite16be(value, ml->regs + reg);
}

void ml_change_control(struct multilink *ml, u16 bits, bool set)
{
	u16 control = ml_read(ml, ML_REG_CONTROL);

	ml_write(ml, set ? control | bits : control & ~bits, ML_REG_CONTROL);
}

void ml_wake_thread(struct multilink *ml)
{
	atomic_inc(&ml->pending);
	wake_up_interruptible(&ml->fpga_fifo_waitq);
}

static void pulse_fifo_reset(struct multilink *ml)
{
	ml_change_control(ml, ML_CONTROL_FIFO_RESET, true);
	udelay(RESET_PULSE_US);
	ml_change_control(ml, ML_CONTROL_FIFO_RESET, false);
}

static void forget_received(struct multilink *ml)
{
	kfifo_reset(&ml->rx_stream);
	ml->rx_length = 0;
}

void ml_reset_fifos(struct multilink *ml)
{
	spin_lock_irq(&ml->lock);
	kfree(ml->tx_message);
	ml->tx_message = NULL;
	ml->tx_words = 0;
	ml->tx_waits_for_room = false;
	forget_received(ml);
	pulse_fifo_reset(ml);
	spin_unlock_irq(&ml->lock);
}

static unsigned int rx_fifo_words(struct multilink *ml)
{
	return ML_FIFO_WORDS(ml_read(ml, ML_REG_RX_STATUS));
}

static void drain_receiver(struct multilink *ml)
{
	for (unsigned int words = rx_fifo_words(ml); words; words--)
		ml_read(ml, ML_REG_DATA);
	forget_received(ml);
}

static void fetch_received(struct multilink *ml)
{
	unsigned int words = rx_fifo_words(ml);
	unsigned int size = words * sizeof(u16);

	if (words > ML_FIFO_SIZE) {
		drain_receiver(ml);
		return;
	}
	for (unsigned int i = 0; i < words; i++)
		ml->rx_words[i] = ml_read(ml, ML_REG_DATA);
	if (kfifo_in(&ml->rx_stream, ml->rx_words, size) != size) {
		kfifo_reset(&ml->rx_stream);
		ml->count.rx_stream_kfifo_overflow++;
	}
}

irqreturn_t multilink_isr(int irq, void *data)
{
	struct multilink *ml = data;
	u16 status;

	spin_lock(&ml->lock);
	status = ml_read(ml, ML_REG_STATUS);
	ml->count.interrupts++;
	if (status & ML_STATUS_RX_FULL) {
		pulse_fifo_reset(ml);
		forget_received(ml);
		ml->count.rx_fifo_full++;
	} else if (status & (ML_STATUS_RX_MESSAGE | ML_STATUS_RX_ALMOST_FULL)) {
		ml->count.msg_in_rx_fifo += !!(status & ML_STATUS_RX_MESSAGE);
		ml->count.rx_fifo_almost_full += !!(status & ML_STATUS_RX_ALMOST_FULL);
		fetch_received(ml);
		ml_wake_thread(ml);
	}
	if ((status & ML_STATUS_TX_EMPTY) && ml->tx_words) {
		ml->tx_words = 0;
		ml->tx_waits_for_room = false;
		ml_wake_thread(ml);
	}
	spin_unlock(&ml->lock);
	return IRQ_HANDLED;
}

/* Writes as much of one message as fits; false when there is nothing more to do for now. */
static bool transmit_some(struct multilink *ml)
{
	struct ml_message *message;

	ml->tx_waits_for_room = ML_FIFO_MESSAGES(ml_read(ml, ML_REG_TX_STATUS)) > TX_MAX_MESSAGES ||
				ML_FIFO_SIZE - ml->tx_words < ML_LENGTH_SIZE;
	if (ml->tx_waits_for_room)
		return false;
	if (!ml->tx_message) {
		ml->tx_message = read_from_ringbuffer(&ml->from_user_high);
		if (!ml->tx_message)
			ml->tx_message = read_from_ringbuffer(&ml->from_user_low);
		ml->tx_sent = 0;
	}
	message = ml->tx_message;
	if (!message)
		return false;

	for (; ml->tx_sent < message->size && ml->tx_words < ML_FIFO_SIZE; ml->tx_sent++) {
		u16 word = message->bytes[ml->tx_sent];

		if (ml->tx_sent == 0)
			word |= TX_FIRST_WORD;
		if (ml->tx_sent == message->size - 1)
			word |= TX_LAST_WORD;
		ml_write(ml, word, ML_REG_DATA);
		ml->tx_words++;
	}
	if (ml->tx_sent == message->size) {
		ml->count.from_user_msg_posted++;
		ml->tx_message = NULL;
		kfree(message);
	}
	return true;
}

static void deliver(struct multilink *ml, const u8 *bytes, size_t size)
{
	struct ml_message *message;

	if (size < ML_LENGTH_SIZE || size != get_unaligned_le16(bytes) + ML_LENGTH_SIZE) {
		ml->count.to_user_msg_corrupt++;
		return;
	}
	message = ml_message_alloc(size, GFP_ATOMIC);
	if (!message || !write_to_ringbuffer(&ml->to_user, message)) {
		ml->count.to_user_rb_overflow++;
		kfree(message);
		return;
	}
	memcpy(message->bytes, bytes, size);
	ml->count.to_user_msg_cnt++;
	wake_up_interruptible(&ml->to_user_waitq);
}

static void deliver_error(struct multilink *ml, u8 status)
{
	const u8 report[] = { 1, 0, status };

	if (status >= MULTILINK_DLE_ERROR && status <= MULTILINK_ETX_ERROR)
		ml->count.link_errors[status]++;
	else
		pr_err("unknown msg_status %x\n", status);
	deliver(ml, report, sizeof(report));
}

/* Takes one word of the stream; false when it is empty. */
static bool receive_some(struct multilink *ml)
{
	u16 word;

	if (kfifo_out(&ml->rx_stream, &word, sizeof(word)) != sizeof(word))
		return false;
	switch (RX_STATUS(word)) {
	case RX_DATA:
		ml->rx_msg_pending[ml->rx_length++] = word;
		if (ml->rx_length > RX_MAX_MESSAGE) {
			ml->count.rx_msg_pending_corrupt++;
			drain_receiver(ml);
		}
		return true;
	case RX_LAST:
		ml->rx_msg_pending[ml->rx_length++] = word;
		deliver(ml, ml->rx_msg_pending, ml->rx_length);
		break;
	default:
		deliver_error(ml, RX_STATUS(word));
	}
	ml->rx_length = 0;
	return true;
}

/* Lets the interrupt in between the steps. */
static void repeat_locked(struct multilink *ml, bool (*step)(struct multilink *ml))
{
	bool more;

	do {
		spin_lock_irq(&ml->lock);
		more = step(ml);
		spin_unlock_irq(&ml->lock);
	} while (more);
}

int multilink_thread(void *data)
{
	struct multilink *ml = data;

	for (;;) {
		wait_event_interruptible(ml->fpga_fifo_waitq,
					 atomic_read(&ml->pending) || kthread_should_stop());
		if (kthread_should_stop())
			return 0;
		atomic_dec(&ml->pending);
		repeat_locked(ml, transmit_some);
		repeat_locked(ml, receive_some);
	}
}
