/* The software codec of a channel without DSPs: ITU-T G.726 at 32 kbit/s between G.711 frames and
 * 4-bit code words, and the two G.711 laws. */
#pragma once

#include "drivers/kernel.h"

#define G726_LAW_ALAW 1

struct g726_state {
	int yl;	   /* locked quantizer scale factor */
	int yu;	   /* unlocked quantizer scale factor */
	int dms;   /* short-term average of F[I] */
	int dml;   /* long-term average of F[I] */
	int ap;	   /* speed control */
	int a[2];  /* pole predictor coefficients */
	int b[6];  /* zero predictor coefficients */
	int pk[2]; /* signs of the partial reconstructed signal */
	s16 dq[6]; /* quantised differences, in the floating format */
	s16 sr[2]; /* reconstructed signal, in the floating format */
	int td;	   /* tone detected */
	u8 (*from_linear)(int pcm);
	int (*to_linear)(u8 code);
};

/* Null when memory runs out. Any other law than A-law is u-law. */
struct g726_state *g726_init_state(int law);

/* n G.711 bytes give n / 2 bytes of two codes each, the earlier in the high nibble. */
void g726_encode_frame(struct g726_state *state, const u8 *in, u8 *out, size_t n);
void g726_decode_frame(struct g726_state *state, const u8 *in, u8 *out, size_t n);

u8 linear2alaw(int pcm);
int alaw2linear(u8 code);
u8 linear2ulaw(int pcm);
int ulaw2linear(u8 code);
