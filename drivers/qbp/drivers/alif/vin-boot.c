/* The boot of a VIN chip: a list of tasks stepped by vin_poll, each run only once the command box
 * is empty, so that every answer to a task's commands has come before the next task starts. The
 * chip gets its firmware with CRC checks, then each line its modes, echo canceller and tone
 * detectors. */
#include "drivers/qbp/drivers/alif/vin_firmware.h"
#include "drivers/qbp/drivers/alif/vinchip.h"

#define CMD_CTRL 0x0600
#define CMD_LINE 0x0100
#define CMD_SIG 0x0300
#define READ_CTRL 0x8600
#define READ_LINE 0x8100
#define READ_ID 0x8300

#define BOOT_ALM_FIRST BIT(2)
#define BOOT_ALM_SECOND BIT(3)
#define PLL_ERROR 0x0800
#define SECTOR_MAX 252
#define DRAM_UPPER 0x4000
#define ALM_WORDS_PER_COMMAND 4
#define CRAM_FAILED BIT(2)

static u32 be32_at(const u8 *at)
{
	return (u32)get_unaligned_be16(at) << 16 | get_unaligned_be16(at + 2);
}

struct sector {
	u32 count;
	u32 address;
	size_t offset; /* of its header in the image */
	const u8 *words;
};

/* The sector at the offset; false past the image's end or for a sector that overruns it. */
static bool sector_at(const u8 *image, size_t size, size_t offset, struct sector *sector)
{
	if (offset + 8 > size)
		return false;
	sector->count = be32_at(image + offset);
	sector->address = be32_at(image + offset + 4);
	sector->offset = offset;
	sector->words = image + offset + 8;
	return offset + 8 + 2 * (size_t)sector->count <= size;
}

static size_t next_sector(const struct sector *sector)
{
	return sector->offset + 8 + 2 * (size_t)sector->count;
}

static void send_words(struct vin_chip *chip, u16 cmd1, u16 cmd2, const u8 *words, int count)
{
	u16 data[SECTOR_MAX];

	for (int i = 0; i < count; i++)
		data[i] = get_unaligned_be16(words + 2 * i);
	vin_cmd_send_array(chip, NULL, cmd1, cmd2, count, data);
}

static void send1(struct vin_chip *chip, u16 cmd1, u16 cmd2, u16 word)
{
	vin_cmd_send_array(chip, NULL, cmd1, cmd2, 1, &word);
}

static int task_defaults(struct vin_chip *chip)
{
	vin_channel_defaults(chip);
	return 0;
}

static int task_nothing(struct vin_chip *chip)
{
	return 0;
}

static int task_pll(struct vin_chip *chip)
{
	u16 words[2];

	vin_read_sc(chip, 0x20, 0, 2, words);
	if (!(words[0] & PLL_ERROR)) {
		pr_info("Resync OK!\n");
		return 0;
	}
	pr_info("Sync Error! Resynchronizing PLL\n");
	vin_write_sc(chip, 0x320, 0);
	return 1000;
}

static int task_clear_irqs(struct vin_chip *chip)
{
	u16 words[2];

	vin_read_sc(chip, 0x00, 0, 1, words);
	vin_read_sc(chip, 0xA0, 0, 2, words);
	vin_read_sc(chip, 0xC0, 0, 2, words);
	if (vin_read_sc(chip, 0x00, 0, 1, words))
		pr_err("vin_clear_irqs failed\n");
	return 0;
}

static int task_download_mode(struct vin_chip *chip)
{
	chip->boot_flags &= ~(BIT(0) | BIT(1));
	if (!vin_get_inbox_empty(chip))
		return 4;
	vin_write_sc(chip, 0x140, 0);
	vin_write_sc(chip, 0x230, 0);
	return 0;
}

static void sector_error(const char *memory, int index, const struct sector *sector,
			 const char *why)
{
	pr_err("ERROR: %s sector (%i) @ src_addr (%i) dst_addr(%i) length(%i) %s\n", memory, index,
	       (int)sector->offset, sector->address, sector->count, why);
}

static void download_pram(struct vin_chip *chip)
{
	struct sector sector;
	int index = 0;

	for (size_t at = 0; sector_at(vin_fw_pram, sizeof(vin_fw_pram), at, &sector);
	     at = next_sector(&sector), index++) {
		const u16 address[2] = { (sector.address >> 16) & 0xff, sector.address & 0xfffe };

		if (sector.count > SECTOR_MAX) {
			sector_error("PRAM", index, &sector, "too long for single write.");
			return;
		}
		if (sector.count % 3) {
			sector_error("PRAM", index, &sector, "by instruction_length.");
			return;
		}
		vin_cmd_send_array(chip, NULL, CMD_CTRL, 0xF800, 2, address);
		send_words(chip, CMD_CTRL, 0xF900, sector.words, sector.count);
	}
}

static void download_dram(struct vin_chip *chip)
{
	struct sector sector;
	int index = 0;

	for (size_t at = 0; sector_at(vin_fw_dram, sizeof(vin_fw_dram), at, &sector);
	     at = next_sector(&sector), index++) {
		const u16 start = sector.address & 0xffff;
		const u16 range[2] = { start, start + sector.count - 1 };

		if (sector.count > SECTOR_MAX) {
			sector_error("DRAM", index, &sector, "too long for single write.");
			return;
		}
		vin_cmd_send_array(chip, NULL, CMD_CTRL, 0xFB00, 2, range);
		send_words(chip, CMD_CTRL, 0xFC00, sector.words, sector.count);
	}
}

static int task_download(struct vin_chip *chip)
{
	download_pram(chip);
	download_dram(chip);
	return 0;
}

static void pram_crc_answer(struct vin_chip *chip, const u16 *answer)
{
	chip->pram_crc = answer[2];
}

static void dram_crc_answer(struct vin_chip *chip, const u16 *answer)
{
	chip->dram_crc = answer[2];
}

static void request_pram_crcs(struct vin_chip *chip)
{
	struct sector sector;

	for (size_t at = 0; sector_at(vin_fw_pram, sizeof(vin_fw_pram), at, &sector);) {
		const u32 start = sector.address;
		const bool last = next_sector(&sector) + 8 > sizeof(vin_fw_pram);
		const u32 end = start + 2 * sector.count / 3 - (last ? 4 : 2);
		const u16 range[4] = { start >> 16, start & 0xfffe, end >> 16, end & 0xfffe };

		vin_cmd_send_array(chip, NULL, CMD_CTRL, 0xF800, 4, range);
		if (start <= end)
			vin_cmd_send(chip, pram_crc_answer, READ_CTRL, 0xFA01);
		at = next_sector(&sector);
	}
}

static void request_dram_crcs(struct vin_chip *chip)
{
	struct sector sector, following;

	for (size_t at = 0; sector_at(vin_fw_dram, sizeof(vin_fw_dram), at, &sector);) {
		const u16 start = sector.address & 0xffff;
		const bool more = sector_at(vin_fw_dram, sizeof(vin_fw_dram), next_sector(&sector),
					    &following);
		u16 end = start + sector.count - 1;

		if (!more)
			end = start + sector.count - 4;
		else if (sector.address < DRAM_UPPER && following.address >= DRAM_UPPER)
			end = start + sector.count - 3;
		vin_cmd_send_array(chip, NULL, CMD_CTRL, 0xFB00, 2, (const u16[]){ start, end });
		if (start <= end)
			vin_cmd_send(chip, dram_crc_answer, READ_CTRL, 0xFD01);
		at = next_sector(&sector);
	}
}

static int task_crc_requests(struct vin_chip *chip)
{
	vin_cmd_send(chip, NULL, CMD_CTRL, 0xFD00);
	request_pram_crcs(chip);
	vin_cmd_send(chip, NULL, CMD_CTRL, 0xFD00);
	request_dram_crcs(chip);
	return 0;
}

static const char *verdict(u16 value, u16 expected)
{
	return value == expected ? "PASS" : "FAIL";
}

static int task_crc_check(struct vin_chip *chip)
{
	pr_info("%s PRAM CRC = %04x expected %04x %s\n", "vin_edsp_check_crc", chip->pram_crc,
		nPramCrc, verdict(chip->pram_crc, nPramCrc));
	pr_info("%s DRAM CRC = %04x expected %04x %s\n", "vin_edsp_check_crc", chip->dram_crc,
		nDramCrc, verdict(chip->dram_crc, nDramCrc));
	vin_cmd_send(chip, NULL, CMD_CTRL, 0xFF00);
	return 0;
}

static int task_start_edsp(struct vin_chip *chip)
{
	if (!vin_get_inbox_empty(chip) || !vin_get_dwl_rdy(chip))
		return 2;
	vin_write_sc(chip, 0x150, 0);
	vin_write_sc(chip, 0x240, 0);
	return 0;
}

static void version_answer(struct vin_chip *chip, const u16 *answer)
{
	pr_info("ECMD Ver: %i.%i Firmware Features: %02x\n", answer[2] & 0x3f, answer[3],
		(answer[2] >> 6) & 0x3f);
}

static void id_answer(struct vin_chip *chip, const u16 *answer)
{
	switch (answer[1] >> 8) {
	case 0x40:
		pr_info("Vin %i: Chip revision (should be 0x2484): %04x\n", chip->index, answer[2]);
		break;
	case 0x41:
		chip->chip_id = (chip->chip_id & ~0xffffull) | answer[2];
		break;
	case 0x42:
		chip->chip_id = (chip->chip_id & ~(0xffffull << 16)) | (u64)answer[2] << 16;
		break;
	case 0x43:
		chip->chip_id = (chip->chip_id & ~(0xffffull << 32)) | (u64)answer[2] << 32;
		pr_info("Vin %i: Chip id: %012llx\n", chip->index, chip->chip_id);
		break;
	}
}

static int task_wait_start(struct vin_chip *chip)
{
	u16 words[2];

	if (!vin_get_dwl_rdy(chip))
		pr_info("*** %s SUCCESS.\n", "vin_edsp_wait_start");
	else
		pr_info("*** %s FAILED.\n", "vin_edsp_wait_start");
	vin_read_sc(chip, 0xA0, 0, 2, words);
	vin_read_sc(chip, 0xC0, 0, 2, words);
	vin_cmd_send(chip, version_answer, READ_CTRL, 0xE602);
	for (u16 cmd2 = 0x4001; cmd2 <= 0x4301; cmd2 += 0x100)
		vin_cmd_send(chip, id_answer, READ_ID, cmd2);
	return 0;
}

static void alm_crc_answer(struct vin_chip *chip, const u16 *answer)
{
	if (answer[2] != nAlmCrc) {
		pr_info("ALM Module CRC Failed\n");
		return;
	}
	pr_info("ALM Module CRC Pass\n");
	chip->boot_flags |= chip->boot_flags & BOOT_ALM_FIRST ? BOOT_ALM_SECOND : BOOT_ALM_FIRST;
	send1(chip, CMD_LINE, 0x0200, 0x0010);
}

static void download_alm(struct vin_chip *chip, u32 start, u32 end)
{
	const u16 range[4] = { start >> 16, start & 0xffff, end >> 16, end & 0xffff };

	vin_cmd_send_array(chip, NULL, CMD_CTRL, 0xF400, 4, range);
	for (size_t at = 0; at < sizeof(pAcDataA); at += 2 * ALM_WORDS_PER_COMMAND)
		send_words(chip, CMD_CTRL, 0xF500, pAcDataA + at, ALM_WORDS_PER_COMMAND);
	vin_cmd_send_array(chip, NULL, CMD_CTRL, 0xF400, 4, range);
	vin_cmd_send(chip, NULL, CMD_CTRL, 0xF600);
	vin_cmd_send(chip, alm_crc_answer, READ_CTRL, 0xF601);
}

static int task_alm(struct vin_chip *chip)
{
	download_alm(chip, 0x6C8000, 0x6C85D7);
	download_alm(chip, 0x6E8000, 0x6E85D7);
	return 0;
}

static int task_alm_check(struct vin_chip *chip)
{
	if (!(chip->boot_flags & (BOOT_ALM_FIRST | BOOT_ALM_SECOND)))
		pr_err("*** %s ERROR\n", "vin_alm_dwl_wait_complete");
	return 0;
}

static void cram_word7_answer(struct vin_chip *chip, const u16 *answer)
{
	send1(chip, CMD_LINE | (answer[0] & 0xf), 0x0700, (answer[2] & 0xfee0) | 0x2001);
}

static void cram_word8_answer(struct vin_chip *chip, const u16 *answer)
{
	send1(chip, CMD_LINE | (answer[0] & 0xf), 0x0800, ((answer[2] & 0x373f) + 0xC000) & 0xffff);
}

static int task_cram(struct vin_chip *chip)
{
	for (int channel = 0; channel < VIN_CHANNELS; channel++) {
		for (int i = 0; i < VIN_CRAM_ENTRIES; i++) {
			const u8 *entry = pByteFileCRAM + i * VIN_CRAM_ENTRY_BYTES;
			const u16 cmd2 = get_unaligned_be16(entry + 2);

			send_words(chip, get_unaligned_be16(entry) | channel, cmd2 & 0xff00,
				   entry + 4, min(cmd2 & 0xff, 4));
		}
		vin_cmd_send(chip, cram_word7_answer, READ_LINE | channel, 0x0701);
		vin_cmd_send(chip, cram_word8_answer, READ_LINE | channel, 0x0801);
	}
	return 0;
}

static int task_cram_check(struct vin_chip *chip)
{
	u16 words[8];

	vin_read_sc(chip, 0x2060, 0, 8, words);
	for (int i = 0; i < 4; i++)
		pr_info("CRAM Download ALM %i: CRC %s\n", i,
			words[2 * i + 1] & CRAM_FAILED ? "FAIL" : "PASS");
	return 0;
}

static int task_line_modes(struct vin_chip *chip)
{
	for (int channel = 0; channel < VIN_CHANNELS; channel++) {
		send1(chip, CMD_LINE | channel, 0x0500, 0x0301);
		send1(chip, CMD_LINE | channel, 0x0600, 0x0100);
	}
	return 0;
}

static int task_signalling(struct vin_chip *chip)
{
	send1(chip, CMD_SIG, 0x4800, 1);
	send1(chip, CMD_SIG, 0x4700, 1);
	return 0;
}

static int task_channels(struct vin_chip *chip)
{
	for (int channel = 0; channel < VIN_CHANNELS; channel++) {
		vin_line_mode(chip, channel);
		vin_lec_setup(chip, channel);
		send1(chip, CMD_CTRL | channel, 0x4000, 0x8000);
		send1(chip, CMD_CTRL | channel, 0x4100,
		      ((channel + 1) & 63) + 0x8000 + (((channel + 17) << 8) & 0x3f00));
		send1(chip, CMD_CTRL | channel, 0x0000, 0x80C0);
		vin_pcm_channel(chip, channel);
		vin_dtmf_generator_release(chip, channel);
		vin_dtmf_set_gen_coef(chip, channel);
		vin_dtmf_generator_activate(chip, channel);
		vin_cpt_set_detector_coef(chip, channel);
		vin_cpt_release(chip, channel);
	}
	vin_cid_receiver_add(chip);
	return 0;
}

static int task_line_registers(struct vin_chip *chip)
{
	for (int channel = 0; channel < VIN_CHANNELS; channel++)
		vin_write_sc(chip, 0x5200, channel);
	return 0;
}

static int task_hooks(struct vin_chip *chip)
{
	for (int channel = 0; channel < VIN_CHANNELS; channel++) {
		chip->channels[channel].hook_state = 1;
		vin_cpt_set_ctrl(chip, channel, 0, 0);
		vin_read_line_word(chip, channel);
	}
	return 0;
}

static int task_events(struct vin_chip *chip)
{
	for (int channel = 0; channel < VIN_CHANNELS; channel++) {
		send1(chip, CMD_SIG | channel, 0x0000, 0x3F5F);
		send1(chip, CMD_SIG | channel, 0x0200, 0xFFFE);
		send1(chip, CMD_SIG | channel, 0x6200, 0xFFFE);
	}
	send1(chip, CMD_SIG, 0x1700, 0xFFE6);
	return 0;
}

struct vin_task {
	unsigned int delay_ms;		   /* before it runs */
	int (*run)(struct vin_chip *chip); /* 0: done; else again after that many ms */
};

static const struct vin_task boot_tasks[] = {
	{ 0, task_defaults },	    { 0, task_nothing },
	{ 0, task_nothing },	    { 0, task_pll },
	{ 0, task_clear_irqs },	    { 0, task_download_mode },
	{ 0, task_download },	    { 0, task_crc_requests },
	{ 0, task_crc_check },	    { 0, task_start_edsp },
	{ 1000, task_wait_start },  { 0, task_alm },
	{ 4, task_alm_check },	    { 0, task_cram },
	{ 4, task_cram_check },	    { 0, task_line_modes },
	{ 0, task_signalling },	    { 0, task_channels },
	{ 0, task_line_registers }, { 0, task_hooks },
	{ 0, task_events },
};

void vin_boot_register_tasks(struct vin_chip *chip)
{
	chip->boot.index = 0;
	chip->boot.count = ARRAY_SIZE(boot_tasks);
	chip->boot.due = jiffies + msecs_to_jiffies(boot_tasks[0].delay_ms);
}
EXPORT_SYMBOL(vin_boot_register_tasks);

static void run_task(struct vin_chip *chip)
{
	struct vin_boot *boot = &chip->boot;
	const int again = boot_tasks[boot->index].run(chip);

	if (again) {
		boot->due = jiffies + msecs_to_jiffies(again);
		return;
	}
	if (++boot->index >= boot->count) {
		boot->count = 0;
		return;
	}
	boot->due = jiffies + msecs_to_jiffies(boot_tasks[boot->index].delay_ms);
}

int vin_poll(struct vin_chip *chip)
{
	if (vin_mbox_empty(chip) && chip->boot.count && time_after_eq(jiffies, chip->boot.due))
		run_task(chip);
	vin_mbox_manager(chip);
	if (!vin_mbox_empty(chip))
		return 1;
	return chip->boot.count ? 1 : 0;
}
EXPORT_SYMBOL(vin_poll);
