/* The VIN chip's registers and its two mailboxes. Every data-register access waits for the chip's
 * ready queue; answers are matched to the oldest pending command with their header. */
#include "drivers/qbp/board/mainfpgaio.h"
#include "drivers/qbp/drivers/alif/vinchip.h"
#include "drivers/qbp/drivers/analog/analog_board.h"

#define VIN_DATA 0x04
#define VIN_LAST 0x06
#define VIN_STATUS 0x18
#define STATUS_RDYQ_BUSY 0x80
#define RDYQ_READS 11
#define RDYQ_GONE 2000 /* failed waits in a row: the card has been pulled */

#define SC_READ 0xC000
#define SC_WRITE 0x4000
#define SC_INBOX_FREE 0xC100
#define SC_OUTBOX_LENGTH 0xC110
#define SC_INBOX_EMPTY 0xC040
#define SC_DWL_RDY 0xC020
#define CBOX_READ 0xC130
#define PBOX_READ 0xC120

#define CBOX_READ_BUDGET 31
#define PBOX_READ_BUDGET 255
#define CMD1_TYPE 0x1f00
#define CMD1_TYPE_EVENT 0x1400
#define CMD1_CHANNEL 0x000f

/* A card that is pulled answers every read with all bits set, so its chips seem busy for ever. */
static void card_gone(struct vin_chip *chip)
{
	struct analog_card_head *card = analog_card_of(chip->kd);

	if (!card)
		return;
	if (card->removing) {
		pr_err("IR_RDYQ is really failed (slot = %d vin = %d)!!! (simulate removing)\n",
		       chip->kd->slot, chip->index);
		if (card->led)
			ana_cpower_led_set(card->led, ANA_POWER_BOTH);
	}
	card->removing = 1;
}

/* A status that the backplane never gave is a failed wait, at once: each read took its whole bound.
 */
static int rdyq_wait(struct vin_chip *chip)
{
	for (int i = 0; i < RDYQ_READS; i++) {
		const int status = qbp_ioread16be(chip->kd->base + VIN_STATUS);

		if (status < 0)
			break;
		if (!(status & STATUS_RDYQ_BUSY)) {
			chip->rdyq_failures = 0;
			return 0;
		}
		if (chip->rdyq_failures == RDYQ_GONE)
			card_gone(chip);
	}
	chip->rdyq_failures++;
	return -1;
}

static int vin_rdyq_wr(struct vin_chip *chip, u32 reg, u16 word)
{
	qbp_iowrite16be(word, chip->kd->base + reg);
	return rdyq_wait(chip);
}

/* A word that the chip did not confirm, or that the backplane never gave, reads 0. */
static u16 vin_rdyq_rd(struct vin_chip *chip, u32 reg)
{
	const int word = qbp_ioread16be(chip->kd->base + reg);

	return rdyq_wait(chip) || word < 0 ? 0 : word;
}

u16 vin_read_sc(struct vin_chip *chip, u16 command, int channel, int count, u16 *words)
{
	u16 last;

	vin_rdyq_wr(chip, VIN_DATA, command | channel | SC_READ);
	for (int i = 0; i < count - 1; i++)
		words[i] = vin_rdyq_rd(chip, VIN_DATA);
	last = vin_rdyq_rd(chip, VIN_LAST);
	if (count > 0)
		words[count - 1] = last;
	return last;
}
EXPORT_SYMBOL(vin_read_sc);

void vin_write_sc(struct vin_chip *chip, u16 command, int channel)
{
	vin_rdyq_wr(chip, VIN_LAST, command | channel | SC_WRITE);
}
EXPORT_SYMBOL(vin_write_sc);

static u16 read_status_word(struct vin_chip *chip, u16 command)
{
	vin_rdyq_wr(chip, VIN_DATA, command);
	return vin_rdyq_rd(chip, VIN_LAST);
}

u16 vin_get_inbox_free(struct vin_chip *chip)
{
	return read_status_word(chip, SC_INBOX_FREE);
}
EXPORT_SYMBOL(vin_get_inbox_free);

u16 vin_get_outbox_length(struct vin_chip *chip)
{
	return read_status_word(chip, SC_OUTBOX_LENGTH);
}
EXPORT_SYMBOL(vin_get_outbox_length);

static u16 read_flag_word(struct vin_chip *chip, u16 command)
{
	vin_rdyq_wr(chip, VIN_DATA, command);
	vin_rdyq_rd(chip, VIN_DATA);
	return vin_rdyq_rd(chip, VIN_LAST);
}

int vin_get_inbox_empty(struct vin_chip *chip)
{
	return read_flag_word(chip, SC_INBOX_EMPTY) & 1;
}
EXPORT_SYMBOL(vin_get_inbox_empty);

int vin_get_dwl_rdy(struct vin_chip *chip)
{
	return (read_flag_word(chip, SC_DWL_RDY) >> 8) & 1;
}
EXPORT_SYMBOL(vin_get_dwl_rdy);

void vin_dump_msg(const char *title, const u16 *words, int count)
{
	pr_info("%s: ", title);
	for (int i = 0; i < count; i++)
		pr_cont("%04x ", words[i]);
	pr_cont("\n");
}
EXPORT_SYMBOL(vin_dump_msg);

static void free_queue(struct list_head *queue)
{
	struct vin_msg *msg, *following;

	if (!queue->next)
		return; /* never set up */
	/* Only once the card's interrupt and thread have stopped, so nothing else walks it. */
	list_for_each_entry_safe(msg, following, queue, link)
		kfree(msg);
	INIT_LIST_HEAD(queue);
}

/* What a card that went before left queued is dropped. */
static void box_init(struct vin_box *box, const char *name, u16 read_command)
{
	free_queue(&box->send);
	free_queue(&box->pending);
	box->name = name;
	box->read_command = read_command;
	INIT_LIST_HEAD(&box->send);
	INIT_LIST_HEAD(&box->pending);
	box->index = 0;
	box->expected = 1;
}

void vin_mbox_inits(struct vin_chip *chip)
{
	box_init(&chip->cbox, "CBOX", CBOX_READ);
	box_init(&chip->pbox, "PBOX", PBOX_READ);
}
EXPORT_SYMBOL(vin_mbox_inits);

void vin_mbox_free(struct vin_chip *chip)
{
	free_queue(&chip->cbox.send);
	free_queue(&chip->cbox.pending);
	free_queue(&chip->pbox.send);
	free_queue(&chip->pbox.pending);
}

bool vin_mbox_is_empty(struct vin_box *box)
{
	return list_empty(&box->send) && list_empty(&box->pending);
}
EXPORT_SYMBOL(vin_mbox_is_empty);

bool vin_mbox_empty(struct vin_chip *chip)
{
	return vin_mbox_is_empty(&chip->cbox);
}
EXPORT_SYMBOL(vin_mbox_empty);

static bool is_read(const struct vin_msg *msg)
{
	return msg->words[0] & VIN_CMD1_READ;
}

static int queue_msg(struct list_head *queue, vin_action action, u16 cmd1, u16 cmd2, int count,
		     const u16 *data)
{
	struct vin_msg *msg = kzalloc(sizeof(*msg) + (count + 2) * sizeof(u16), GFP_ATOMIC);

	if (!msg)
		return -ENOMEM;
	msg->action = action;
	msg->words[0] = cmd1;
	msg->words[1] = cmd2 | (count & 0xff);
	msg->count = count + 2;
	if (count)
		memcpy(msg->words + 2, data, count * sizeof(u16));
	list_add_tail(&msg->link, queue);
	return 0;
}

int vin_cmd_send_array(struct vin_chip *chip, vin_action action, u16 cmd1, u16 cmd2, int count,
		       const u16 *data)
{
	return queue_msg(&chip->cbox.send, action, cmd1, cmd2, count, data);
}
EXPORT_SYMBOL(vin_cmd_send_array);

int vin_cmd_send(struct vin_chip *chip, vin_action action, u16 cmd1, u16 cmd2)
{
	return vin_cmd_send_array(chip, action, cmd1, cmd2, 0, NULL);
}
EXPORT_SYMBOL(vin_cmd_send);

int vin_pkg_send_array(struct vin_chip *chip, vin_action action, u16 cmd1, u16 cmd2, int count,
		       const u16 *data)
{
	return queue_msg(&chip->pbox.send, action, cmd1, cmd2, count, data);
}
EXPORT_SYMBOL(vin_pkg_send_array);

int vin_pkg_send(struct vin_chip *chip, vin_action action, u16 cmd1, u16 cmd2)
{
	return vin_pkg_send_array(chip, action, cmd1, cmd2, 0, NULL);
}
EXPORT_SYMBOL(vin_pkg_send);

int vin_pkg_add_action(struct vin_chip *chip, vin_action action, u16 cmd1, u16 cmd2)
{
	return queue_msg(&chip->pbox.pending, action, cmd1, cmd2, 0, NULL);
}
EXPORT_SYMBOL(vin_pkg_add_action);

static bool matches(const struct vin_msg *msg, const u16 *answer)
{
	if ((msg->words[0] & CMD1_TYPE) == CMD1_TYPE_EVENT)
		return (msg->words[0] & ~CMD1_CHANNEL) == (answer[0] & ~CMD1_CHANNEL);
	return msg->words[0] == answer[0] && msg->words[1] == answer[1];
}

static void vin_read_package_processer(struct vin_chip *chip, struct vin_box *box)
{
	const int length = box->expected + 2;
	struct vin_msg *msg, *following;

	list_for_each_entry_safe(msg, following, &box->pending, link) {
		if (matches(msg, box->answer)) {
			list_del(&msg->link);
			if (msg->action)
				msg->action(chip, box->answer);
			kfree(msg);
			return;
		}
		vin_dump_msg(__func__, msg->words, 2);
		vin_dump_msg(__func__, box->answer, length);
	}
	vin_dump_msg("msg to match", box->answer, length);
	list_for_each_entry(msg, &box->pending, link)
		vin_dump_msg("no match action", msg->words, 2);
}

static void read_answers(struct vin_chip *chip, struct vin_box *box, int count)
{
	if (count == 0)
		return;
	vin_rdyq_wr(chip, VIN_DATA, box->read_command);
	for (int left = count; left > 0; left--) {
		const bool last = box->index + 1 == box->expected + 2;

		box->answer[box->index] = vin_rdyq_rd(chip, last ? VIN_LAST : VIN_DATA);
		if (box->index == 1)
			box->expected = box->answer[1] & 0xff;
		box->index++;
		if (box->index < box->expected + 2)
			continue;
		vin_read_package_processer(chip, box);
		box->index = 0;
		box->expected = 1;
		if (left > 1)
			vin_rdyq_wr(chip, VIN_DATA, box->read_command);
	}
}

static void put_msg(struct vin_chip *chip, struct vin_box *box, struct vin_msg *msg)
{
	const u16 *words = msg->words;
	const u16 written = is_read(msg) ? 2 : msg->count;
	const bool packet = box == &chip->pbox;

	if (packet) {
		pr_info("%s %04x\n", "vin_mbox_put", vin_get_inbox_free(chip));
		vin_dump_msg("vin_mbox_put", words, written);
	}
	for (int i = 0; i < written; i++)
		vin_rdyq_wr(chip, i == written - 1 ? VIN_LAST : VIN_DATA, words[i]);
	if (packet)
		pr_info("%s %04x\n", "vin_mbox_put", vin_get_inbox_free(chip));
	list_del(&msg->link);
	if (msg->action)
		list_add_tail(&msg->link, &box->pending);
	else
		kfree(msg);
}

/* A read writes its header only, yet its answer will take its words and header in the outbox. */
static void write_box(struct vin_chip *chip, struct vin_box *box, int free, int budget)
{
	while (!list_empty(&box->send)) {
		struct vin_msg *msg = list_first_entry(&box->send, struct vin_msg, link);

		if (is_read(msg)) {
			const int asked = msg->words[1] & 0xff;

			if (min(budget, free) < asked + 2)
				return;
			budget -= asked + 2;
			free -= 2;
		} else {
			if (free < msg->count)
				return;
			free -= msg->count;
		}
		put_msg(chip, box, msg);
	}
}

void vin_mbox_manager(struct vin_chip *chip)
{
	const u16 waiting = vin_get_outbox_length(chip);
	const u16 free = vin_get_inbox_free(chip);

	read_answers(chip, &chip->cbox, waiting >> 8);
	read_answers(chip, &chip->pbox, waiting & 0xff);
	write_box(chip, &chip->cbox, free >> 8, CBOX_READ_BUDGET);
	write_box(chip, &chip->pbox, free & 0xff, PBOX_READ_BUDGET);
}
EXPORT_SYMBOL(vin_mbox_manager);
