/* A VIN voice chip of the analog line card, reached through two data registers of its window: short
 * commands for its interrupt and status registers, and mailbox commands, queued here per box,
 * written into the chip's inbox as room allows and answered through its outbox. */
#pragma once

#include "drivers/qbp/qbp.h"

#define VIN_CMD1_READ 0x8000
#define VIN_MAX_ANSWER 257 /* two header words and up to 255 data words */

struct vin_chip;
struct vin_msg;

/* Runs on the answer to a read, or on an unsolicited packet with its header. */
typedef void (*vin_action)(struct vin_chip *chip, const u16 *answer);

struct vin_msg {
	struct list_head link;
	vin_action action;
	u16 count; /* data words + 2 */
	/* CMD1, CMD2 with the data words, or the words that a read asks for, in its low byte, then
	 * the data */
	u16 words[];
};

struct vin_box {
	const char *name;
	u16 read_command; /* of its outbox */
	struct list_head send;
	struct list_head pending;
	u16 answer[VIN_MAX_ANSWER];
	u16 index;
	u16 expected;
};

struct vin_chip {
	struct qbp_device *kd;
	struct vin_box cbox;
	struct vin_box pbox;
	u32 rdyq_failures;
	u8 index; /* on the card */
};

void vin_mbox_inits(struct vin_chip *chip);
void vin_mbox_manager(struct vin_chip *chip);
bool vin_mbox_empty(struct vin_chip *chip);
bool vin_mbox_is_empty(struct vin_box *box);

int vin_cmd_send_array(struct vin_chip *chip, vin_action action, u16 cmd1, u16 cmd2, int count,
		       const u16 *data);
int vin_cmd_send(struct vin_chip *chip, vin_action action, u16 cmd1, u16 cmd2);
int vin_pkg_send_array(struct vin_chip *chip, vin_action action, u16 cmd1, u16 cmd2, int count,
		       const u16 *data);
int vin_pkg_send(struct vin_chip *chip, vin_action action, u16 cmd1, u16 cmd2);
int vin_pkg_add_action(struct vin_chip *chip, vin_action action, u16 cmd1, u16 cmd2);

/* Short commands; `channel` is the chip's channel 0 to 3. */
u16 vin_read_sc(struct vin_chip *chip, u16 command, int channel, int count, u16 *words);
void vin_write_sc(struct vin_chip *chip, u16 command, int channel);
u16 vin_get_inbox_free(struct vin_chip *chip);
u16 vin_get_outbox_length(struct vin_chip *chip);
int vin_get_inbox_empty(struct vin_chip *chip);
int vin_get_dwl_rdy(struct vin_chip *chip);

void vin_dump_msg(const char *title, const u16 *words, int count);
