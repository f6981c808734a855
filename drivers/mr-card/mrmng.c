/* mrmng: the card's management node /dev/media_ctl, through which mediaresd sends card-control
 * records: a big-endian u32 type, u16 payload length and the payload, back to back. */
#include "drivers/mr-card/mrled.h"

#define DEVICE_NAME "media_ctl"
#define DEVICE_MAJOR 243
#define FIFO_SIZE 1024
#define MAX_WRITE 1024
#define RECORD_HEADER 6
#define RECORD_LED 3
#define SOURCE_NAME "mrmng.c"
#define SOURCE_LINE 111

struct mr_manager {
	struct kref references; /* the device and each open file */
	bool gone;		/* the platform device has been removed */
	struct kfifo from_hard;
	bool from_hard_ready;
	wait_queue_head_t from_hard_wq;
	bool to_hard_ready;
	wait_queue_head_t to_hard_wq;
	struct semaphore lock;
	struct cdev *cdev; /* its own, for an open file holds it beyond the removal */
};

static struct mr_manager *mdrv; /* for open, under mdrv_lock */
static DEFINE_MUTEX(mdrv_lock);

static void free_manager(struct kref *references)
{
	kfree(container_of(references, struct mr_manager, references));
}

static int media_ctl_open(struct inode *inode, struct file *file)
{
	struct mr_manager *m;

	mutex_lock(&mdrv_lock);
	m = mdrv;
	if (m)
		kref_get(&m->references);
	mutex_unlock(&mdrv_lock);
	if (!m)
		return -ENODEV;
	file->private_data = m;
	return 0;
}

static int media_ctl_release(struct inode *inode, struct file *file)
{
	struct mr_manager *m = file->private_data;

	kref_put(&m->references, free_manager);
	return 0;
}

/* Only the bytes copied are walked, and a record that they hold only in part is not. */
static void walk_records(const u8 *bytes, size_t size)
{
	for (size_t offset = 0; offset + RECORD_HEADER <= size;) {
		const u32 type = get_unaligned_be32(bytes + offset);
		const u16 length = get_unaligned_be16(bytes + offset + 4);

		if (offset + RECORD_HEADER + length > size)
			break;
		if (type != RECORD_LED)
			pr_err("MrDevFailDefault %d in File: %s Line: %d\n", type, SOURCE_NAME,
			       SOURCE_LINE);
		else if (length >= MRLED_RECORD_SIZE)
			set_led(bytes + offset + RECORD_HEADER);
		offset += RECORD_HEADER + length;
	}
}

static ssize_t media_ctl_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	struct mr_manager *m = file->private_data;
	const size_t size = min_t(size_t, count, MAX_WRITE);
	u8 *bytes;

	if (down_interruptible(&m->lock))
		return -ERESTARTSYS;
	if (wait_event_interruptible(m->to_hard_wq, m->to_hard_ready || m->gone)) {
		up(&m->lock);
		return -ERESTARTSYS;
	}
	if (m->gone) {
		up(&m->lock);
		return -ENODEV;
	}
	bytes = kmalloc(max_t(size_t, size, 1), GFP_KERNEL);
	if (!bytes) {
		up(&m->lock);
		return -ENOMEM;
	}
	if (copy_from_user(bytes, buf, size)) {
		kfree(bytes);
		up(&m->lock);
		return -EFAULT;
	}
	if (size > RECORD_HEADER)
		walk_records(bytes, size);
	kfree(bytes);
	m->to_hard_ready = true;
	up(&m->lock);
	return size;
}

/* Nothing in the system fills this FIFO. */
static ssize_t media_ctl_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	struct mr_manager *m = file->private_data;
	u8 bytes[64];
	unsigned int taken;

	if (down_interruptible(&m->lock))
		return -ERESTARTSYS;
	if (!m->from_hard_ready && !m->gone && (file->f_flags & O_NONBLOCK)) {
		up(&m->lock);
		return -EAGAIN;
	}
	if (wait_event_interruptible(m->from_hard_wq, m->from_hard_ready || m->gone)) {
		up(&m->lock);
		return -ERESTARTSYS;
	}
	if (m->gone) {
		up(&m->lock);
		return -ENODEV;
	}
	m->from_hard_ready = false;
	taken = kfifo_out(&m->from_hard, bytes, min_t(size_t, count, sizeof(bytes)));
	up(&m->lock);
	return copy_to_user(buf, bytes, taken) ? -EFAULT : taken;
}

static __poll_t media_ctl_poll(struct file *file, poll_table *wait)
{
	struct mr_manager *m = file->private_data;

	poll_wait(file, &m->from_hard_wq, wait);
	poll_wait(file, &m->to_hard_wq, wait);
	if (m->gone)
		return EPOLLERR | EPOLLHUP;
	return (m->from_hard_ready ? EPOLLIN | EPOLLRDNORM : 0) |
	       (m->to_hard_ready ? EPOLLOUT | EPOLLWRNORM : 0);
}

static const struct file_operations media_ctl_fops = {
	.owner = THIS_MODULE,
	.open = media_ctl_open,
	.release = media_ctl_release,
	.read = media_ctl_read,
	.write = media_ctl_write,
	.poll = media_ctl_poll,
};

static int mrmng_probe(struct platform_device *pdev)
{
	struct mr_manager *m;
	int err;

	pr_notice("exec: %s\n", __func__);
	if (!platform_get_resource(pdev, IORESOURCE_MEM, 0))
		return -ENODEV;
	m = kzalloc(sizeof(*m), GFP_KERNEL);
	if (!m) {
		pr_err("Memory exhausted\n");
		return -ENOMEM;
	}
	kref_init(&m->references);
	init_waitqueue_head(&m->from_hard_wq);
	init_waitqueue_head(&m->to_hard_wq);
	sema_init(&m->lock, 1);
	err = kfifo_alloc(&m->from_hard, FIFO_SIZE, GFP_KERNEL);
	if (err) {
		pr_err("mr card: alloc kfifo fail\n");
		goto free;
	}
	err = register_chrdev_region(MKDEV(DEVICE_MAJOR, 0), 1, DEVICE_NAME);
	if (err) {
		pr_err("%s: major %d is taken\n", __func__, DEVICE_MAJOR);
		goto free_fifo;
	}
	err = -ENOMEM;
	m->cdev = cdev_alloc();
	if (!m->cdev)
		goto unregister;
	m->cdev->ops = &media_ctl_fops;
	m->cdev->owner = THIS_MODULE;
	err = cdev_add(m->cdev, MKDEV(DEVICE_MAJOR, 0), 1);
	if (err) {
		pr_err("%s: cdev_add failed\n", __func__);
		goto del_cdev;
	}
	m->to_hard_ready = true;
	platform_set_drvdata(pdev, m);
	mutex_lock(&mdrv_lock);
	mdrv = m;
	mutex_unlock(&mdrv_lock);
	return 0;

del_cdev:
	cdev_del(m->cdev); /* frees it */
unregister:
	unregister_chrdev_region(MKDEV(DEVICE_MAJOR, 0), 1);
free_fifo:
	kfifo_free(&m->from_hard);
free:
	kfree(m);
	return err;
}

static int mrmng_remove(struct platform_device *pdev)
{
	struct mr_manager *m = platform_get_drvdata(pdev);

	pr_notice("exec: %s\n", __func__);
	if (!m)
		return 0;
	mutex_lock(&mdrv_lock);
	mdrv = NULL;
	mutex_unlock(&mdrv_lock);
	cdev_del(m->cdev);
	unregister_chrdev_region(MKDEV(DEVICE_MAJOR, 0), 1);
	/* Files that stay open fail from now on; the state goes with the last of them. */
	m->gone = true;
	wake_up_interruptible(&m->from_hard_wq);
	wake_up_interruptible(&m->to_hard_wq);
	down(&m->lock);
	kfifo_free(&m->from_hard);
	up(&m->lock);
	kref_put(&m->references, free_manager);
	return 0;
}

static struct platform_driver mrmng_driver = {
	.probe = mrmng_probe,
	.remove = mrmng_remove,
	.driver = { .name = "media_resource", .suppress_bind_attrs = true },
};

module_platform_driver(mrmng_driver);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("The management node of the media-resource card");
