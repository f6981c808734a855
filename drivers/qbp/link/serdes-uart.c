/* The slow UART on which each shelf tells the next its number. It has no interrupt, so a timer
 * polls it. */
#include "drivers/qbp/link/serdes.h"

#define POLL_TICKS 62
#define RING_SIZE 64
#define LOWEST_SLAVE 2
#define HIGHEST_SLAVE 8

/* One place stays free. */
struct ring {
	u8 bytes[RING_SIZE];
	unsigned int head, tail;
};

static struct {
	struct ring tx, rx;
	unsigned int polls;
} uart;

static DEFINE_SPINLOCK(uart_lock);
static DECLARE_WAIT_QUEUE_HEAD(tx_waitq);
static DECLARE_WAIT_QUEUE_HEAD(rx_waitq);
static struct timer_list serdes_timer;

static unsigned int ring_used(const struct ring *ring)
{
	return (ring->head - ring->tail) % RING_SIZE;
}

static unsigned int ring_room(const struct ring *ring)
{
	return RING_SIZE - 1 - ring_used(ring);
}

static void ring_put(struct ring *ring, u8 byte)
{
	ring->bytes[ring->head++ % RING_SIZE] = byte;
}

static u8 ring_take(struct ring *ring)
{
	return ring->bytes[ring->tail++ % RING_SIZE];
}

static bool byte_received(void)
{
	return serdes_read_control(SERDES_REG_STATUS) & SERDES_UART_RECEIVED;
}

static void poll_uart(struct timer_list *timer)
{
	unsigned long flags;

	spin_lock_irqsave(&uart_lock, flags);
	if (++uart.polls % 2 == 0 && ring_used(&uart.tx)) {
		serdes_write_control(ring_take(&uart.tx), SERDES_REG_UART_TX);
		wake_up_interruptible(&tx_waitq);
	}
	if (byte_received()) {
		if (!ring_room(&uart.rx))
			ring_take(&uart.rx);
		ring_put(&uart.rx, serdes_read_control(SERDES_REG_UART_RX));
		wake_up_interruptible(&rx_waitq);
	}
	spin_unlock_irqrestore(&uart_lock, flags);
	mod_timer(&serdes_timer, jiffies + POLL_TICKS);
}

static ssize_t serdes_uart_write(struct file *file, const char __user *buf, size_t count,
				 loff_t *pos)
{
	u8 bytes[RING_SIZE];
	size_t taken = 0;

	count = min(count, sizeof(bytes));
	if (copy_from_user(bytes, buf, count))
		return -EFAULT;
	if (!ring_room(&uart.tx) && (file->f_flags & O_NONBLOCK))
		return -EAGAIN;
	if (wait_event_interruptible(tx_waitq, ring_room(&uart.tx)))
		return -ERESTARTSYS;

	spin_lock_irq(&uart_lock);
	while (taken < count && ring_room(&uart.tx))
		ring_put(&uart.tx, bytes[taken++]);
	spin_unlock_irq(&uart_lock);
	return taken;
}

/* Skips line noise: gives the first byte that can be a shelf number, or else the last. */
static ssize_t serdes_uart_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	u8 byte = 0;

	if (!count)
		return 0;
	if (!ring_used(&uart.rx) && (file->f_flags & O_NONBLOCK))
		return -EAGAIN;
	if (wait_event_interruptible(rx_waitq, ring_used(&uart.rx)))
		return -ERESTARTSYS;

	spin_lock_irq(&uart_lock);
	while (ring_used(&uart.rx) && (byte < LOWEST_SLAVE || byte > HIGHEST_SLAVE))
		byte = ring_take(&uart.rx);
	spin_unlock_irq(&uart_lock);

	if (put_user(byte, buf)) {
		pr_err("UART_read failed to transfer 8 bits of data to user space\n");
		return -EFAULT;
	}
	return 1;
}

static int serdes_uart_open(struct inode *inode, struct file *file)
{
	spin_lock_irq(&uart_lock);
	while (byte_received())
		serdes_read_control(SERDES_REG_UART_RX);
	spin_unlock_irq(&uart_lock);
	mod_timer(&serdes_timer, jiffies + POLL_TICKS);
	return 0;
}

static int serdes_uart_release(struct inode *inode, struct file *file)
{
	serdes_uart_stop();
	return 0;
}

const struct file_operations serdes_uart_fops = {
	.owner = THIS_MODULE,
	.open = serdes_uart_open,
	.release = serdes_uart_release,
	.read = serdes_uart_read,
	.write = serdes_uart_write,
};

void serdes_uart_init(void)
{
	memset(&uart, 0, sizeof(uart));
	timer_setup(&serdes_timer, poll_uart, 0);
}

void serdes_uart_stop(void)
{
	del_timer_sync(&serdes_timer);
}
