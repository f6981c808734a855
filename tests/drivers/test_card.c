// The least card driver, for tests of the bus and of the layer below it. The node /dev/test<slot> gives the
// byte that the card's last interrupt brought; a write is taken once for each interrupt.
#include "drivers/qbp/board/mainfpgaio.h"
#include "drivers/qbp/board/tlvclass.h"
#include "drivers/qbp/qbp.h"

// The count starts at one for the bus in card_probe, and each successful open adds one, so a file
// left open after card_remove still has a valid structure to read kd from and to sleep on. The
// interrupt handler and the file operations share the two flags and the byte.
struct test_card {
  struct kref references;  // the bus and each open file
  struct qbp_device* kd;   // NULL once the card is pulled
  struct cdev* cdev;       // its own, for it outlives the card while a file holds it
  struct tlv_device* tlv;
  wait_queue_head_t changed;
  char byte;
  // An interrupt sets readable and clears full; a read clears readable and a write sets full. Both
  // start false from kzalloc, so a fresh card can be written but has nothing to read.
  bool readable, full;
};

// The lock makes the lookup and the kref_get in card_open one step, so that card_remove cannot
// drop the last reference between them.
static struct test_card* cards[QBP_SLOTS];  // by minor
static DEFINE_MUTEX(cards_lock);

static void free_card(struct kref* references) {
  kfree(container_of(references, struct test_card, references));
}

// A negative result is an error of the access, so the interrupt is not claimed. A byte that was
// not yet read is overwritten by the next one.
static irqreturn_t card_isr(int irq, void* data) {
  struct test_card* card = data;
  const int byte = qbp_ioread16be(card->kd->base);
  if (byte < 0) return IRQ_NONE;
  card->byte = byte;
  card->readable = true;
  card->full = false;
  wake_up_interruptible(&card->changed);
  return IRQ_HANDLED;
}

// A minor beyond the table and an empty slot both end as NULL, which gives -ENODEV and takes no
// reference.
static int card_open(struct inode* inode, struct file* file) {
  struct test_card* card;
  mutex_lock(&cards_lock);
  card = file->private_data = iminor(inode) < QBP_SLOTS ? cards[iminor(inode)] : NULL;
  if (card) kref_get(&card->references);
  mutex_unlock(&cards_lock);
  return card ? 0 : -ENODEV;
}

static int card_release(struct inode* inode, struct file* file) {
  kref_put(&((struct test_card*)file->private_data)->references, free_card);
  return 0;
}

static ssize_t card_read(struct file* file, char __user* buf, size_t count, loff_t* pos) {
  struct test_card* card = file->private_data;
  // The sleep also ends when the card is pulled, which is why card_remove wakes the queue after it
  // clears kd.
  if (wait_event_interruptible(card->changed, card->readable || !card->kd)) return -ERESTARTSYS;
  // A pulled card gives -ENODEV even if a byte was still waiting.
  if (!card->kd) return -ENODEV;
  card->readable = false;
  return put_user(card->byte, buf) ? -EFAULT : 1;
}

// The data is dropped and the whole count reported as written; what stays is the full flag, which
// holds back EPOLLOUT until the next interrupt.
static ssize_t card_write(struct file* file, const char __user* buf, size_t count, loff_t* pos) {
  ((struct test_card*)file->private_data)->full = true;
  return count;
}

static __poll_t card_poll(struct file* file, poll_table* wait) {
  struct test_card* card = file->private_data;
  poll_wait(file, &card->changed, wait);
  return (card->readable ? EPOLLIN : 0) | (card->full ? 0 : EPOLLOUT);
}

static const struct file_operations card_fops = {.owner = THIS_MODULE,
                                                 .open = card_open,
                                                 .release = card_release,
                                                 .read = card_read,
                                                 .write = card_write,
                                                 .poll = card_poll};

// Register 2 read directly, then through the main FPGA.
static ssize_t peek_show(struct device* dev, struct device_attribute* attr, char* buf) {
  void __iomem* address = to_qbp_device(dev)->base + 2;
  const u16 direct = ioread16be(address);
  // The int has room for all 16-bit values, so a negative one can only be an error. With the card
  // model of test_card.h both reads give 0x1234 and the file shows "1234 1234".
  const int through = qbp_ioread16be(address);
  return through < 0 ? through : sysfs_emit(buf, "%04x %04x", direct, through);
}
static DEVICE_ATTR_RO(peek);

static int card_probe(struct device* dev) {
  struct qbp_device* kd = to_qbp_device(dev);
  struct test_card* card;
  dev_t devt;

  // A sub-device other than the card itself has its window logged and is refused, so the driver
  // does not bind to it.
  if (kd->sub_dev_num != QBP_CARD_DEVICE) {
    pr_info("%s: window %x-%x, %u bytes of data\n", dev_name(dev), RESOURCE_RANGE(&kd->res), kd->data_size);
    return -ENODEV;
  }
  if (qbp_request_resources(kd) || qbp_map_io_resources(kd) ||
      alloc_chrdev_region(&devt, kd->slot, 1, "test"))
    return -EBUSY;
  card = kzalloc(sizeof(*card), GFP_KERNEL);
  kref_init(&card->references);
  init_waitqueue_head(&card->changed);
  card->kd = kd;
  dev_set_drvdata(dev, card);
  card->cdev = cdev_alloc();
  card->cdev->ops = &card_fops;
  card->cdev->owner = THIS_MODULE;
  cdev_add(card->cdev, devt, 1);
  mutex_lock(&cards_lock);
  // Until the slot is filled, an open of the node gives -ENODEV. The slot is also the minor, as
  // the region was allocated from kd->slot.
  cards[kd->slot] = card;
  mutex_unlock(&cards_lock);
  card->tlv = tlv_device_register("test", dev, THIS_MODULE, kd->slot, devt);
  device_create_file(dev, &dev_attr_peek);
  // This comes last because the handler may run at once, and it needs the mapped base, kd and the
  // wait queue.
  return request_irq(kd->irq, card_isr, IRQF_TRIGGER_LOW, "test", card);
}

static int card_remove(struct device* dev) {
  struct test_card* card = dev_get_drvdata(dev);
  // free_irq waits for a handler that is still running, so nothing in interrupt context uses kd
  // when it is cleared below.
  free_irq(card->kd->irq, card);
  device_remove_file(dev, &dev_attr_peek);
  tlv_device_unregister(card->tlv);
  mutex_lock(&cards_lock);
  cards[card->kd->slot] = NULL;
  mutex_unlock(&cards_lock);
  // The number is read out of the cdev, so this must come before cdev_del, which may free it.
  unregister_chrdev_region(card->cdev->dev, 1);
  cdev_del(card->cdev);
  qbp_unmap_io_resources(card->kd);
  qbp_release_resources(card->kd);
  // kd is cleared after its last use here and before the wake-up, so that a woken reader finds its
  // condition true.
  card->kd = NULL;
  wake_up_interruptible(&card->changed);
  kref_put(&card->references, free_card);
  return 0;
}

// The empty entry ends the table. 0x0E00 is the device number that TestCard puts in its EEPROM.
static const struct qbp_device_id card_ids[] = {{QBP_VENDOR, 0x0E00, QBP_ANY_ID, "test card"}, {}};

static struct qbp_driver card_driver = {
    .version = "1.0",
    .id_table = card_ids,
    .driver = {.name = "testcard", .probe = card_probe, .remove = card_remove}};

static int card_init(void) { return qbp_register_driver(&card_driver); }
static void card_exit(void) { qbp_unregister_driver(&card_driver); }

module_init(card_init);
module_exit(card_exit);
