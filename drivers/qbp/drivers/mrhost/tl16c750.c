/* The card's TL16C750 UART as the node tl16c750<slot>: bytes from and to the card's CPU, through
 * two FIFOs of 2048 bytes that its interrupt fills and drains. */
#include "drivers/qbp/board/mainfpgaio.h"
#include "drivers/qbp/drivers/mrhost/mrhost.h"

#define DEVICE_NAME "tl16c750"
#define UART_REGISTERS 0x2000

/* Registers, by number */
#define UART_DATA 0 /* holding registers; divisor low with the latch bit */
#define UART_IER 1  /* divisor high with the latch bit */
#define UART_IIR 2  /* FIFO control when written */
#define UART_LCR 3
#define UART_LSR 5

#define IER_RECEIVED 0x01
#define IER_TRANSMIT_EMPTY 0x02
#define IIR_SOURCE 0x0F
#define IIR_LINE_STATUS 6
#define IIR_RECEIVED 4
#define IIR_TIMEOUT 12
#define IIR_TRANSMIT_EMPTY 2
#define FCR_64_BYTES_HIGHEST_TRIGGER 0xE3
#define LCR_8N1 0x03
#define LCR_DIVISOR_LATCH 0x80
#define LSR_DATA_READY 0x01
#define DIVISOR 21
#define UNMASK_TICKS 13

/* The register's value, or the error of a read that the backplane never ended. */
static int uart_read(struct mr_uart *uart, int n)
{
	return qbp_ioread16be(uart->base + 2 * n);
}

static void uart_write(struct mr_uart *uart, int n, u16 value)
{
	qbp_iowrite16be(value, uart->base + 2 * n);
}

/* Under the FIFO lock. While the UART is masked, the sources wait for the unmasking. */
static void enable_sources(struct mr_uart *uart, u8 sources)
{
	uart->sources = sources;
	if (uart->sources_masked)
		return;
	uart_write(uart, UART_LCR, LCR_8N1);
	uart_write(uart, UART_IER, sources);
}

/* An interrupt whose source cannot be read cannot be acknowledged, and would come again at once:
 * the UART is masked until its registers can be read again. */
static void mask_while_unreadable(struct mr_uart *uart)
{
	uart_write(uart, UART_LCR, LCR_8N1);
	uart_write(uart, UART_IER, 0);
	uart->sources_masked = true;
	mod_timer(&uart->unmask_timer, jiffies + UNMASK_TICKS);
}

/* The line control register is read, for its reading acknowledges nothing. */
static void unmask_timer_expired(struct timer_list *timer)
{
	struct mr_uart *uart = from_timer(uart, timer, unmask_timer);
	unsigned long flags;

	spin_lock_irqsave(&uart->fifo_lock, flags);
	if (uart_read(uart, UART_LCR) < 0) {
		mod_timer(&uart->unmask_timer, jiffies + UNMASK_TICKS);
	} else {
		uart->sources_masked = false;
		enable_sources(uart, uart->sources);
	}
	spin_unlock_irqrestore(&uart->fifo_lock, flags);
}

static void write_fifo_control(struct mr_uart *uart)
{
	uart_write(uart, UART_LCR, LCR_8N1 | LCR_DIVISOR_LATCH);
	uart_write(uart, UART_IIR, FCR_64_BYTES_HIGHEST_TRIGGER);
	uart_write(uart, UART_LCR, LCR_8N1);
}

/* What does not fit is read all the same, or the line would never fall. A register that cannot be
 * read ends the pass: its all-ones would read as data ready for ever. */
static void receive(struct mr_uart *uart)
{
	for (;;) {
		const int status = uart_read(uart, UART_LSR);
		int data;
		u8 byte;

		if (status < 0 || !(status & LSR_DATA_READY))
			break;
		data = uart_read(uart, UART_DATA);
		if (data < 0)
			break;
		byte = data;
		kfifo_in(&uart->rx_fifo, &byte, 1);
	}
	uart->rx_data = !kfifo_is_empty(&uart->rx_fifo);
	wake_up_interruptible(&uart->RxFifoWq);
}

static void transmit(struct mr_uart *uart)
{
	u8 chunk[MR_TX_CHUNK];
	const unsigned int count = kfifo_out(&uart->tx_fifo, chunk, uart->tx_chunk);

	if (count) {
		for (unsigned int i = 0; i < count; i++)
			uart_write(uart, UART_DATA, chunk[i]);
		return;
	}
	enable_sources(uart, IER_RECEIVED);
	uart->tx_ready = true;
	wake_up_interruptible(&uart->TxFifoWq);
}

/* On another CPU a reader or writer may be at the FIFOs meanwhile: masking interrupts does not
 * keep it out. */
static irqreturn_t tl16c750_isr(int irq, void *data)
{
	struct mr_uart *uart = data;
	irqreturn_t handled = IRQ_HANDLED;
	int source;

	spin_lock(&uart->fifo_lock);
	source = uart_read(uart, UART_IIR);
	if (source < 0) {
		mask_while_unreadable(uart);
		spin_unlock(&uart->fifo_lock);
		return IRQ_HANDLED;
	}
	switch (source & IIR_SOURCE) {
	case IIR_LINE_STATUS:
		write_fifo_control(uart);
		break;
	case IIR_RECEIVED:
	case IIR_TIMEOUT:
		receive(uart);
		break;
	case IIR_TRANSMIT_EMPTY:
		transmit(uart);
		break;
	default: /* no source of ours */
		handled = IRQ_NONE;
	}
	spin_unlock(&uart->fifo_lock);
	return handled;
}

static struct mr_card *card_of_file(struct file *file)
{
	return file->private_data;
}

static int tl16c750_open(struct inode *inode, struct file *file)
{
	struct mr_card *card = mr_card_get(iminor(inode));

	if (!card)
		return -ENODEV;
	file->private_data = card;
	return 0;
}

static int tl16c750_release(struct inode *inode, struct file *file)
{
	mr_card_put(card_of_file(file));
	return 0;
}

/* All of it or nothing, so that no frame leaves in part. */
static ssize_t tl16c750_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	struct mr_card *card = card_of_file(file);
	struct mr_uart *uart = &card->uart;
	unsigned long flags;
	bool fits;

	if (count > MR_FIFO_SIZE)
		return -ENOSPC;
	if (!card->kd)
		return -ENODEV;
	if ((file->f_flags & O_NONBLOCK) && count > kfifo_avail(&uart->tx_fifo))
		return -EAGAIN;
	if (down_interruptible(&uart->lock))
		return -ERESTARTSYS;
	if (wait_event_interruptible(uart->TxFifoWq, uart->tx_ready || !card->kd)) {
		up(&uart->lock);
		return -ERESTARTSYS;
	}
	if (!card->kd || copy_from_user(uart->bounce, buf, count)) {
		up(&uart->lock);
		return card->kd ? -EFAULT : -ENODEV;
	}
	spin_lock_irqsave(&uart->fifo_lock, flags);
	fits = kfifo_avail(&uart->tx_fifo) >= count;
	if (fits) {
		kfifo_in(&uart->tx_fifo, uart->bounce, count);
		enable_sources(uart, IER_RECEIVED | IER_TRANSMIT_EMPTY);
	}
	uart->tx_ready = true;
	spin_unlock_irqrestore(&uart->fifo_lock, flags);
	up(&uart->lock);
	if (!fits) {
		pr_err("%s buffer full\n", __func__);
		return -EFAULT;
	}
	return count;
}

/* Readable for as long as anything is left in the FIFO. */
static ssize_t tl16c750_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	struct mr_card *card = card_of_file(file);
	struct mr_uart *uart = &card->uart;
	unsigned long flags;
	unsigned int taken;

	if (down_interruptible(&uart->lock))
		return -ERESTARTSYS;
	if (!uart->rx_data && (file->f_flags & O_NONBLOCK) && card->kd) {
		up(&uart->lock);
		return -EAGAIN;
	}
	if (wait_event_interruptible(uart->RxFifoWq, uart->rx_data || !card->kd)) {
		up(&uart->lock);
		return -ERESTARTSYS;
	}
	if (!card->kd) {
		up(&uart->lock);
		return -ENODEV;
	}
	spin_lock_irqsave(&uart->fifo_lock, flags);
	taken = kfifo_out(&uart->rx_fifo, uart->bounce, min_t(size_t, count, MR_FIFO_SIZE));
	uart->rx_data = !kfifo_is_empty(&uart->rx_fifo);
	spin_unlock_irqrestore(&uart->fifo_lock, flags);
	if (copy_to_user(buf, uart->bounce, taken)) {
		up(&uart->lock);
		return -EFAULT;
	}
	up(&uart->lock);
	return taken;
}

static __poll_t tl16c750_poll(struct file *file, poll_table *wait)
{
	struct mr_card *card = card_of_file(file);
	struct mr_uart *uart = &card->uart;

	poll_wait(file, &uart->RxFifoWq, wait);
	poll_wait(file, &uart->TxFifoWq, wait);
	if (!card->kd)
		return EPOLLERR | EPOLLHUP;
	return (uart->rx_data ? EPOLLIN | EPOLLRDNORM : 0) |
	       (uart->tx_ready ? EPOLLOUT | EPOLLWRNORM : 0);
}

static const struct file_operations tl16c750_fops = {
	.owner = THIS_MODULE,
	.open = tl16c750_open,
	.release = tl16c750_release,
	.read = tl16c750_read,
	.write = tl16c750_write,
	.poll = tl16c750_poll,
};

static int add_node(struct mr_card *card)
{
	struct mr_uart *uart = &card->uart;
	int err = alloc_chrdev_region(&uart->devt, card->slot, 1, DEVICE_NAME);

	if (err) {
		pr_err("mr: could not major %d.\n", MAJOR(uart->devt));
		return -1;
	}
	pr_info("major (%i) minor(%i)\n", MAJOR(uart->devt), MINOR(uart->devt));
	uart->cdev = cdev_alloc();
	if (uart->cdev) {
		uart->cdev->ops = &tl16c750_fops;
		uart->cdev->owner = THIS_MODULE;
	}
	if (!uart->cdev || cdev_add(uart->cdev, uart->devt, 1)) {
		pr_err("cdev_add() failed\n");
		if (uart->cdev)
			cdev_del(uart->cdev); /* frees it */
		uart->cdev = NULL;
		unregister_chrdev_region(uart->devt, 1);
		uart->devt = 0;
		return -1;
	}
	uart->tlv = tlv_device_register(DEVICE_NAME, &card->kd->dev, THIS_MODULE, card->slot,
					uart->devt);
	if (IS_ERR(uart->tlv))
		uart->tlv = NULL;
	return 0;
}

int tl16c750_init(struct mr_card *card)
{
	struct mr_uart *uart = &card->uart;

	uart->base = card->base + UART_REGISTERS;
	uart->irq = card->kd->irq;
	uart->tx_chunk = MR_TX_CHUNK;
	/* First, as the removal of the card uses them whether the start succeeded or not. */
	init_waitqueue_head(&uart->RxFifoWq);
	init_waitqueue_head(&uart->TxFifoWq);
	sema_init(&uart->lock, 1);
	spin_lock_init(&uart->fifo_lock);
	timer_setup(&uart->unmask_timer, unmask_timer_expired, 0);
	uart->sources_masked = false;
	uart->bounce = kmalloc(MR_FIFO_SIZE, GFP_KERNEL);
	if (!uart->bounce || kfifo_alloc(&uart->rx_fifo, MR_FIFO_SIZE, GFP_KERNEL) ||
	    kfifo_alloc(&uart->tx_fifo, MR_FIFO_SIZE, GFP_KERNEL)) {
		pr_err("alloc kfifo fail\n");
		tl16c750_exit(card);
		return -1;
	}

	uart_write(uart, UART_LCR, LCR_8N1);
	uart_write(uart, UART_LCR, LCR_8N1 | LCR_DIVISOR_LATCH);
	uart_write(uart, UART_DATA, DIVISOR);
	uart_write(uart, UART_IER, 0);
	uart_write(uart, UART_IIR, FCR_64_BYTES_HIGHEST_TRIGGER);
	uart->sources = IER_RECEIVED;
	uart_write(uart, UART_LCR, LCR_8N1);
	uart_write(uart, UART_IER, uart->sources);

	if (request_irq(uart->irq, tl16c750_isr, IRQF_TRIGGER_LOW, DEVICE_NAME, uart)) {
		pr_err("tl16c750 interrrupt: failed to register IRQ\n");
		tl16c750_exit(card);
		return -1;
	}
	uart->irq_requested = true;
	if (add_node(card)) {
		tl16c750_exit(card);
		return -1;
	}
	uart->tx_ready = true;
	return 0;
}

/* Undoes what the start has done. */
void tl16c750_exit(struct mr_card *card)
{
	struct mr_uart *uart = &card->uart;

	if (uart->irq_requested)
		free_irq(uart->irq, uart);
	uart->irq_requested = false;
	del_timer_sync(&uart->unmask_timer);
	if (uart->tlv)
		tlv_device_unregister(uart->tlv);
	uart->tlv = NULL;
	if (uart->devt) {
		cdev_del(uart->cdev);
		uart->cdev = NULL;
		unregister_chrdev_region(uart->devt, 1);
	}
	uart->devt = 0;
	kfifo_free(&uart->rx_fifo);
	kfifo_free(&uart->tx_fifo);
	kfree(uart->bounce);
	uart->bounce = NULL;
	uart->rx_data = false;
	uart->tx_ready = false;
}
