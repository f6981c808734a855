/* The VIN chips' firmware: the signal processor's program (PRAM) and data (DRAM) memory, its
 * coefficient RAM (CRAM) and the analog line module. The chip vendor's images do not come with
 * this driver: these are placeholders with the real images' layout and sizes, and a pattern in
 * place of the code, together with the CRCs that a chip computes over them. */
#include "drivers/qbp/drivers/alif/vin_firmware.h"

#define PRAM_SALT 0x5A5A
#define DRAM_SALT 0x3C3C
#define ALM_SALT 0xA5A5
#define CRAM_SALT 0x0F0F
#define SECTOR_WORDS 252

u8 vin_fw_pram[VIN_PRAM_BYTES];
u8 vin_fw_dram[VIN_DRAM_BYTES];
u8 pByteFileCRAM[VIN_CRAM_BYTES];
u8 pAcDataA[VIN_ALM_BYTES];
u8 pByteFileBCR[VIN_BCR_BYTES];
const int n_cram_byt = 192;
const u16 nPramCrc = 0x9ae1;
const u16 nDramCrc = 0x5da1;
const u16 nAlmCrc = 0x0d91;

static void put_be32(u8 *at, u32 value)
{
	put_unaligned_be16(value >> 16, at);
	put_unaligned_be16(value & 0xffff, at + 2);
}

/* Sectors of at most 252 words, a PRAM sector a whole number of 3-word instructions, each word
 * the image's word position with the salt. */
static void build_sectors(u8 *image, size_t size, u32 address, u16 salt, bool instructions)
{
	size_t at = 0;

	while (at < size) {
		const size_t left_words = (size - at - 8) / 2;
		const u32 count = min_t(size_t, left_words, SECTOR_WORDS);

		put_be32(image + at, count);
		put_be32(image + at + 4, address);
		at += 8;
		for (u32 i = 0; i < count; i++, at += 2)
			put_unaligned_be16((at / 2) ^ salt, image + at);
		address += instructions ? 2 * count / 3 : count;
	}
}

static void build_pattern(u8 *image, size_t size, u16 salt)
{
	for (size_t at = 0; at + 1 < size; at += 2)
		put_unaligned_be16((at / 2) ^ salt, image + at);
}

/* CRAM entries: CMD1, CMD2 with 4 data words, then the words. */
static void build_cram(void)
{
	for (int i = 0; i < VIN_CRAM_ENTRIES; i++) {
		u8 *entry = pByteFileCRAM + i * VIN_CRAM_ENTRY_BYTES;

		put_unaligned_be16(0x0300, entry);
		put_unaligned_be16((0x10 + 4 * i) << 8 | 4, entry + 2);
		for (int w = 0; w < 4; w++)
			put_unaligned_be16((i * 4 + w) ^ CRAM_SALT, entry + 4 + 2 * w);
	}
}

void vin_firmware_build(void)
{
	build_sectors(vin_fw_pram, sizeof(vin_fw_pram), 0, PRAM_SALT, true);
	build_sectors(vin_fw_dram, sizeof(vin_fw_dram), 0, DRAM_SALT, false);
	build_pattern(pAcDataA, sizeof(pAcDataA), ALM_SALT);
	build_pattern(pByteFileBCR, sizeof(pByteFileBCR), 0);
	build_cram();
}
