/* The DTR, DSR and DCD lines of the serial port, which the CPU's UART lacks. */
#include "drivers/qbp/board/cpugpio.h"
#include "proto/device/sio_handshake.h"

/* Offers three serial handshake lines to user space as a character device with one ioctl for each
   line. The argument is a user pointer to a 16-bit level, which is read for DTR and written for
   DSR and DCD; the work is done by the CPU's GPIO functions. */
#define DEVICE_NAME "GW_SIO_Handshake_Controller"
#define DEVICE_MAJOR 238

static long set_dtr(const u16 __user *arg)
{
	u16 level;

	if (get_user(level, arg)) {
		pr_err("ERROR: SIO_DTR_SET ioctl failed to transfer data from user space\n");
		return -EFAULT;
	}
	/* Any level other than 0 sets the line to 1. */
	cpugpio_set(CPUGPIO_UART1_DTR, level != 0);
	return 0;
}

static long get_line(enum cpugpio_pin pin, u16 __user *arg)
{
	/* The raw level of the pin is passed on, without inversion. */
	u16 level = cpugpio_get(pin);

	if (put_user(level, arg)) {
		pr_err("ERROR: sio_handshake ioctl: Failed to transfer GPIs value to user space.\n");
		return -EFAULT;
	}
	return 0;
}

static long sio_handshake_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case SIO_DTR_SET:
		return set_dtr((u16 __user *)arg);
	case SIO_DSR_GET:
		return get_line(CPUGPIO_UART1_DSR, (u16 __user *)arg);
	case SIO_DCD_GET:
		return get_line(CPUGPIO_UART1_DCD, (u16 __user *)arg);
	default:
		pr_err("ERROR: Wrong ioctl command used at SIO handshake ioctl\n");
		return -EFAULT;
	}
}

static const struct file_operations sio_handshake_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = sio_handshake_ioctl,
};

static int __init sio_handshake_init(void)
{
	log_exec();
	/* With a fixed major number this returns 0 on success, so the result can serve as that of the
	   module's init. */
	return register_chrdev(DEVICE_MAJOR, DEVICE_NAME, &sio_handshake_fops);
}

static void __exit sio_handshake_exit(void)
{
	log_exec();
	unregister_chrdev(DEVICE_MAJOR, DEVICE_NAME);
}

module_init(sio_handshake_init);
module_exit(sio_handshake_exit);
MODULE_DESCRIPTION("Serial handshake lines");
MODULE_LICENSE("GPL");
