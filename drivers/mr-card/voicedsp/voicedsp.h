/* The two voice DSPs of the media-resource card, and the voice frames that the module carries
 * between user space and the card's TDM bus. What the module's files share. */
#pragma once

#include "drivers/kernel.h"
#include "drivers/mr-card/voicedsp/g726.h"
#include "proto/device/dsp.h"

#define DSPS 2
#define DSP_CHANNELS 16
#define TDM_CHANNELS (DSPS * DSP_CHANNELS)
#define FRAME_BYTES 80
#define PACKED_BYTES (FRAME_BYTES / 2)
#define DSP_PROGRAM_WORDS 14030

#define READ_SIDE_MAJOR 244
#define WRITE_SIDE_MAJOR 245
#define DSPCTL_MAJOR 241

/* DSP word addresses */
#define DSP_BOOT_START 0x0060
#define DSP_BOOT_PREPARE 0x0061
#define DSP_PROGRAM_START 0x0100
#define DSP_VERSION 0x4000
#define DSP_VERSION_TEXT 0x4001
#define DSP_VERSION_LONG_TEXT 0x4002
#define DSP_COMMAND_QUEUE 0x4008
#define DSP_IDENTITY 0x400A

/* The fields of a command ring entry */
#define COMMAND_FULL BIT(31)
#define COMMAND_WRAP BIT(30)
#define COMMAND_ADPCM BIT(29)
#define COMMAND_CHANNEL_SHIFT 25
#define COMMAND_KEPT BIT(24)
#define COMMAND_START 0
#define COMMAND_GAIN 4

struct voice_dsp;

struct dsp_channel {
	unsigned long busy; /* bit 0 while an open file holds it */
	u32 is_read_side;
	u32 channel;
	struct voice_dsp *dsp;
	u8 *rx_frame;
	u8 *tx_frame;
	u32 read_size;
	u32 write_size;
	u32 rx_ready;
	u32 tx_pending;
	u32 active;
	u8 silence_sent;
	u32 rx_frames;
	u32 tx_frames;
	u32 rx_overruns;
	u32 tx_underruns;
	u8 mode;
	struct g726_state *encoder;
	struct g726_state *decoder;
	u8 *encode_out;
	u8 *decode_out;
};

struct voice_dsp {
	u8 present;
	struct device *dev;
	u32 index;
	void __iomem *regs;
	u32 irq;
	struct cdev read_cdev;
	struct cdev write_cdev;
	struct dsp_channel write_channels[DSP_CHANNELS];
	struct dsp_channel read_channels[DSP_CHANNELS];
	wait_queue_head_t rx_waitq;
	wait_queue_head_t tx_waitq;
	u8 *tx_area;
	u8 *rx_area;
	u32 command_queue_base;
	u32 command_index;
	u32 command_count;
	u32 tdm_tx_frames;
	u32 tdm_rx_frames;
	u32 tdm_tx_underruns;
	u32 tdm_rx_overruns;
	struct mutex hpi_lock; /* one HPI sequence or command post at a time */
	bool has_dspctl;
};

extern const u16 dsp_program[DSP_PROGRAM_WORDS];
extern const u8 dsp_silence[FRAME_BYTES];

/* dsp-main.c */
struct voice_dsp *get_dsp_devices(int id);

/* dsp-hpi.c: the caller holds hpi_lock */
void hpi_write16(struct voice_dsp *dsp, u16 data, u16 address);
void hpi_write16s(struct voice_dsp *dsp, u16 address, const u16 *words, size_t count);
u16 hpi_read16be(struct voice_dsp *dsp, u16 address);
void hpi_read16s(struct voice_dsp *dsp, u16 address, u16 *words, size_t count);
int dsp_queue_command(struct voice_dsp *dsp, u32 channel, u32 adpcm, u32 command, u32 payload,
		      u32 gain);

/* dsp-hpi.c: these take the lock */
void hpi_write16_by_dsp_id(int id, u16 address, const u16 *words, size_t count);
void hpi_read16s_by_dsp_id(int id, u16 address, u16 *words, size_t count);
void change_rfp_rx_gain(int id, u16 channel, u16 gain);
void dsp_reset_pulse(void);
void dsp_start_loaded(struct voice_dsp *dsp);
void dsp_start_builtin(struct voice_dsp *dsp);
int dspctl_init(struct voice_dsp *dsp);
void dspctl_exit(struct voice_dsp *dsp);

/* dsp-frames.c */
extern const struct file_operations dsp_frame_fops;
/* Held by the relay thread over each pass, and by a start while it replaces a channel's codec. */
extern struct mutex dsp_relay_lock;
void dsp_init_channels(struct voice_dsp *dsp);
void dsp_free_channels(struct voice_dsp *dsp);

int dsp_bp2tdm_to_external(int n, u8 **buffer);
void dsp_wakeup_bp2tdm_to_external(int n);
int dsp_tdm2bp_from_external(int n, u8 **buffer);
void dsp_wakeup_tdm2bp_from_external(int n);

/* dsp-relay.c */
void open_tdm_client(void);
void close_tdm_client(void);
void dsp_relay_reset(void);
