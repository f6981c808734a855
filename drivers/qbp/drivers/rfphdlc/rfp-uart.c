/* The card's RFP UART as /dev/fpga_rfp_uart<slot>, through which qif_bif talks to the boot loader
 * of one RFP in modem mode, and the card's power LED. The poll timer moves the bytes. */
#include "drivers/qbp/drivers/rfphdlc/rfphdlc.h"

#define DEVICE_NAME "fpga_rfp_uart"
#define DEVICE_MAJOR 254
#define RX_FIFO_SIZE 2048
#define TX_FIFO_SIZE 1024
#define BYTES_PER_POLL 512

#define CARD_CONTROL 0x00
#define UART_STATUS 0x02
#define UART_CONFIG 0x04
#define UART_DATA 0x06
#define STATUS_RECEIVED 0x0100
#define STATUS_TX_FULL 0x0400
#define CONTROL_LED_MASK 0xff99
#define CONTROL_CARD_OK 0x0800
#define LED_PERIOD 1250
#define RX_ERRORS_BAD 1000

/* Held by the card and by each open file; the card's removal marks it gone and wakes its sleepers.
 */
struct rfp_uart {
	struct kref references;
	bool gone;
	u32 slot;
	void __iomem *base;
	struct cdev *cdev;
	spinlock_t lock; /* the FIFOs, between the poll timer and the files */
	struct kfifo rx_fifo;
	struct kfifo tx_fifo;
	struct mutex io; /* the bounce buffers */
	u8 *rx_buf;
	u8 *tx_buf;
	u8 ready;
	wait_queue_head_t rx_waitq;
	wait_queue_head_t tx_waitq;
};

/* The poll timer reads these without uarts_lock: it runs only while its card's entry is set. */
static struct rfp_uart *uarts[QBP_SLOTS];
static DEFINE_MUTEX(uarts_lock);
static unsigned int regions; /* cards that use the fixed region */

static const u16 power_led_bits[] = { 0x0022, 0x0004, 0x0002, 0x0006 };

/* The register's value, or the error of a read that the backplane never ended. */
static int uart_read(struct rfp_uart *p, u32 offset)
{
	return qbp_ioread16be(p->base + offset);
}

/* A status that cannot be read shows nothing received: its all-ones would for ever. */
static bool uart_received(struct rfp_uart *p)
{
	const int status = uart_read(p, UART_STATUS);

	return status >= 0 && (status & STATUS_RECEIVED);
}

/* Nor room to send. */
static bool uart_tx_room(struct rfp_uart *p)
{
	const int status = uart_read(p, UART_STATUS);

	return status >= 0 && !(status & STATUS_TX_FULL);
}

static void free_uart(struct kref *references)
{
	struct rfp_uart *p = container_of(references, struct rfp_uart, references);

	kfree(p->rx_buf);
	kfree(p->tx_buf);
	kfifo_free(&p->rx_fifo);
	kfifo_free(&p->tx_fifo);
	kfree(p);
}

static int fpga_uart_open(struct inode *inode, struct file *file)
{
	struct rfp_uart *p = NULL;

	mutex_lock(&uarts_lock);
	if (iminor(inode) < QBP_SLOTS)
		p = uarts[iminor(inode)];
	if (p)
		kref_get(&p->references);
	mutex_unlock(&uarts_lock);
	file->private_data = p;
	return p ? 0 : -ENODEV;
}

static int fpga_uart_release(struct inode *inode, struct file *file)
{
	kref_put(&((struct rfp_uart *)file->private_data)->references, free_uart);
	return 0;
}

static ssize_t fpga_uart_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	struct rfp_uart *p = file->private_data;
	const bool blocking = !(file->f_flags & O_NONBLOCK);
	unsigned long flags;
	unsigned int taken;

	ssize_t result;

	while (!(!kfifo_is_empty(&p->rx_fifo) && (p->ready || blocking))) {
		if (READ_ONCE(p->gone))
			return -ENODEV;
		if (!blocking)
			return -EAGAIN;
		if (wait_event_interruptible(p->rx_waitq,
					     !kfifo_is_empty(&p->rx_fifo) || READ_ONCE(p->gone))) {
			pr_err("%s - wait_event_interruptible failed\n", __func__);
			return -EFAULT;
		}
	}
	if (READ_ONCE(p->gone))
		return -ENODEV;
	mutex_lock(&p->io);
	spin_lock_irqsave(&p->lock, flags);
	taken = kfifo_out(&p->rx_fifo, p->rx_buf, min_t(size_t, count, RX_FIFO_SIZE));
	spin_unlock_irqrestore(&p->lock, flags);
	result = copy_to_user(buf, p->rx_buf, taken) ? -EFAULT : taken;
	mutex_unlock(&p->io);
	return result;
}

static ssize_t fpga_uart_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	struct rfp_uart *p = file->private_data;
	unsigned long flags;
	unsigned int put;

	if (READ_ONCE(p->gone))
		return -ENODEV;
	if (!(p->ready && kfifo_avail(&p->tx_fifo) >= count)) {
		if ((file->f_flags & O_NONBLOCK) && kfifo_avail(&p->tx_fifo) < count)
			return -EAGAIN;
		if (wait_event_interruptible(p->tx_waitq,
					     (p->ready && kfifo_avail(&p->tx_fifo) >= count) ||
						     READ_ONCE(p->gone))) {
			pr_err("%s  - wait_event_interruptible failed\n", __func__);
			return -EFAULT;
		}
		if (READ_ONCE(p->gone))
			return -ENODEV;
	}
	mutex_lock(&p->io);
	if (copy_from_user(p->tx_buf, buf, count)) {
		mutex_unlock(&p->io);
		return -EFAULT;
	}
	spin_lock_irqsave(&p->lock, flags);
	put = kfifo_in(&p->tx_fifo, p->tx_buf, count);
	spin_unlock_irqrestore(&p->lock, flags);
	mutex_unlock(&p->io);
	return put;
}

static __poll_t fpga_uart_poll(struct file *file, poll_table *wait)
{
	struct rfp_uart *p = file->private_data;
	__poll_t mask = 0;

	poll_wait(file, &p->rx_waitq, wait);
	poll_wait(file, &p->tx_waitq, wait);
	if (READ_ONCE(p->gone))
		return EPOLLERR | EPOLLHUP;
	if (p->ready && !kfifo_is_empty(&p->rx_fifo))
		mask |= EPOLLIN | EPOLLRDNORM;
	if (kfifo_len(&p->tx_fifo) <= TX_FIFO_SIZE - 1)
		mask |= EPOLLOUT | EPOLLWRNORM;
	return mask;
}

static const struct file_operations fpga_uart_fops = {
	.owner = THIS_MODULE,
	.open = fpga_uart_open,
	.release = fpga_uart_release,
	.read = fpga_uart_read,
	.write = fpga_uart_write,
	.poll = fpga_uart_poll,
};

static int allocate(struct rfp_uart *p)
{
	if (kfifo_alloc(&p->rx_fifo, RX_FIFO_SIZE, GFP_KERNEL)) {
		pr_err("kfifo_alloc rx failed\n");
		return -ENOMEM;
	}
	if (kfifo_alloc(&p->tx_fifo, TX_FIFO_SIZE, GFP_KERNEL)) {
		pr_err("kfifo_alloc tx failed\n");
		return -ENOMEM;
	}
	p->rx_buf = kmalloc(RX_FIFO_SIZE, GFP_KERNEL);
	if (!p->rx_buf) {
		pr_err("alloc rx_buf failed\n");
		return -ENOMEM;
	}
	p->tx_buf = kmalloc(TX_FIFO_SIZE, GFP_KERNEL);
	if (!p->tx_buf) {
		pr_err("alloc tx_buf failed\n");
		return -ENOMEM;
	}
	p->cdev = cdev_alloc();
	if (!p->cdev)
		return -ENOMEM;
	p->cdev->ops = &fpga_uart_fops;
	p->cdev->owner = THIS_MODULE;
	return 0;
}

static void put_region(void)
{
	if (regions && !--regions)
		unregister_chrdev_region(MKDEV(DEVICE_MAJOR, 0), QBP_SLOTS);
}

/* The region is one for all cards: the first card takes it and the last gives it back. */
int fpga_rfp_uart_init(struct rfp_card *card)
{
	struct rfp_uart *p = kzalloc(sizeof(*p), GFP_KERNEL);

	if (!p)
		return -ENOMEM;
	kref_init(&p->references);
	p->slot = card->slot;
	p->base = card->base;
	spin_lock_init(&p->lock);
	mutex_init(&p->io);
	init_waitqueue_head(&p->rx_waitq);
	init_waitqueue_head(&p->tx_waitq);
	if (allocate(p))
		goto free;
	if (!regions && register_chrdev_region(MKDEV(DEVICE_MAJOR, 0), QBP_SLOTS, DEVICE_NAME)) {
		pr_err("%s: major %d is taken\n", __func__, DEVICE_MAJOR);
		goto free;
	}
	regions++;
	if (cdev_add(p->cdev, MKDEV(DEVICE_MAJOR, card->slot), 1))
		goto put_region;
	mutex_lock(&uarts_lock);
	WRITE_ONCE(uarts[card->slot], p);
	mutex_unlock(&uarts_lock);
	return 0;

put_region:
	put_region();
free:
	if (p->cdev)
		cdev_del(p->cdev); /* frees one that was never added */
	kref_put(&p->references, free_uart);
	return -1;
}

/* After the card's timers have stopped. */
void fpga_rfp_uart_exit(struct rfp_card *card)
{
	struct rfp_uart *p = uarts[card->slot];
	unsigned long flags;

	if (!p)
		return;
	mutex_lock(&uarts_lock);
	WRITE_ONCE(uarts[card->slot], NULL);
	mutex_unlock(&uarts_lock);
	spin_lock_irqsave(&p->lock, flags);
	WRITE_ONCE(p->gone, true);
	spin_unlock_irqrestore(&p->lock, flags);
	wake_up_interruptible_all(&p->rx_waitq);
	wake_up_interruptible_all(&p->tx_waitq);
	cdev_del(p->cdev);
	put_region();
	kref_put(&p->references, free_uart);
}

void uart_set_rx_ready(u8 flag, u32 slot)
{
	struct rfp_uart *p = READ_ONCE(uarts[slot]);

	if (!p)
		return;
	p->ready = flag;
	wake_up_interruptible(&p->rx_waitq);
	wake_up_interruptible(&p->tx_waitq);
}

void uart_reset_fifos(u32 slot)
{
	struct rfp_uart *p = READ_ONCE(uarts[slot]);
	unsigned long flags;

	if (!p)
		return;
	spin_lock_irqsave(&p->lock, flags);
	kfifo_reset(&p->rx_fifo);
	kfifo_reset(&p->tx_fifo);
	spin_unlock_irqrestore(&p->lock, flags);
	for (unsigned int n = 0; n < BYTES_PER_POLL && uart_received(p); n++) {
		if (uart_read(p, UART_DATA) < 0)
			break;
	}
}

/* A configuration that cannot be read is not written: its two kept bits would be set. */
void uart_configure(struct rfp_card *card, u8 stop_bits, u16 prescale)
{
	void __iomem *config = card->base + UART_CONFIG;
	const int old = qbp_ioread16be(config);

	if (old < 0) {
		pr_err("%s - slot %d: the UART is left as it was\n", __func__, card->slot);
		return;
	}
	qbp_iowrite16be((stop_bits << 14 & 0xc000) | (old & 0x3000) | (prescale & 0x0fff), config);
}

void poll_fpga_uart_rx(u32 slot)
{
	struct rfp_uart *p = READ_ONCE(uarts[slot]);
	u8 bytes[BYTES_PER_POLL];
	unsigned int count = 0;
	unsigned long flags;

	if (!p || !uart_received(p))
		return;
	while (count < BYTES_PER_POLL && uart_received(p)) {
		const int data = uart_read(p, UART_DATA);

		if (data < 0)
			break;
		bytes[count++] = data & 0xff;
	}
	spin_lock_irqsave(&p->lock, flags);
	if (kfifo_avail(&p->rx_fifo) < count) {
		kfifo_reset(&p->rx_fifo);
		pr_notice("%s - rx_fifo overflow\n", __func__);
	} else {
		kfifo_in(&p->rx_fifo, bytes, count);
	}
	spin_unlock_irqrestore(&p->lock, flags);
	wake_up_interruptible(&p->rx_waitq);
}

void poll_fpga_uart_tx(u32 slot)
{
	struct rfp_uart *p = READ_ONCE(uarts[slot]);
	unsigned long flags;

	if (!p)
		return;
	for (unsigned int n = 0;
	     n < BYTES_PER_POLL && !kfifo_is_empty(&p->tx_fifo) && uart_tx_room(p); n++) {
		u8 byte = 0;
		unsigned int taken;

		spin_lock_irqsave(&p->lock, flags);
		taken = kfifo_out(&p->tx_fifo, &byte, 1);
		spin_unlock_irqrestore(&p->lock, flags);
		if (!taken)
			break;
		qbp_iowrite16be(byte, p->base + UART_DATA);
	}
	wake_up_interruptible(&p->tx_waitq);
}

/* A control register that cannot be read is not written: its other bits would be set. */
void cpower_led_set(void __iomem *card_base, int value)
{
	void __iomem *control = card_base + CARD_CONTROL;
	int old;

	if (value < 0 || value >= ARRAY_SIZE(power_led_bits)) {
		pr_err("Error in %s bif_cpower_led_event =%i not in range\n", __func__, value);
		return;
	}
	old = qbp_ioread16be(control);
	if (old >= 0)
		qbp_iowrite16be((old & CONTROL_LED_MASK) | power_led_bits[value], control);
}

static void cpower_timer(struct timer_list *timer)
{
	struct rfp_card *card = from_timer(card, timer, led_timer);
	const int control = qbp_ioread16be(card->base + CARD_CONTROL);
	int value = 1;

	if (control < 0) {
		mod_timer(&card->led_timer, jiffies + LED_PERIOD);
		return;
	}
	if (!(control & CONTROL_CARD_OK)) {
		value = 2;
	} else {
		for (unsigned int p = 0; p < card->port_count; p++) {
			if (card->ports[p].l1.rx_errors >= RX_ERRORS_BAD)
				value = 3;
		}
	}
	cpower_led_set(card->base, value);
	mod_timer(&card->led_timer, jiffies + LED_PERIOD);
}

void cpower_timer_init(struct rfp_card *card)
{
	timer_setup(&card->led_timer, cpower_timer, 0);
	mod_timer(&card->led_timer, jiffies);
}
