/* The VIN chips' firmware images. PRAM and DRAM images are sectors: a 32-bit big-endian word
 * count, a 32-bit big-endian target address, then the 16-bit big-endian words. */
#pragma once

#include "drivers/kernel.h"

#define VIN_PRAM_BYTES 0x2F588
#define VIN_DRAM_BYTES 1946
#define VIN_CRAM_BYTES 384
#define VIN_CRAM_ENTRIES 32
#define VIN_CRAM_ENTRY_BYTES 12
#define VIN_ALM_BYTES 2992
#define VIN_BCR_BYTES 16

extern u8 vin_fw_pram[VIN_PRAM_BYTES];
extern u8 vin_fw_dram[VIN_DRAM_BYTES];
extern u8 pByteFileCRAM[VIN_CRAM_BYTES];
extern u8 pAcDataA[VIN_ALM_BYTES];
extern u8 pByteFileBCR[VIN_BCR_BYTES];
extern const int n_cram_byt;
extern const u16 nPramCrc;
extern const u16 nDramCrc;
extern const u16 nAlmCrc; /* of the analog line module */

/* The images, built when the module is loaded. */
void vin_firmware_build(void);
