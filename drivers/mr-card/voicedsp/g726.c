/* ITU-T G.726 at 32 kbit/s (the algorithm of G.721) in its linear form, and ITU-T G.711. The
 * encoder takes 14-bit samples, the decoder gives them; there is no synchronous coding adjustment.
 */
#include "drivers/mr-card/voicedsp/g726.h"

#define ULAW_BIAS 0x84
#define ULAW_CLIP 8159

static const short power2[15] = { 1,	 2,	4,     8,     0x10,   0x20,   0x40,  0x80,
				  0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000, 0x4000 };

/* The quantizer's decision levels, and per code: the log of the dequantised difference, the scale
 * factor multiplier and the speed control input. */
static const short quantizer_levels[7] = { -124, 80, 178, 246, 300, 349, 400 };
static const short dequantized_log[16] = { -2048, 4,   135, 213, 273, 323, 373, 425,
					   425,	  373, 323, 273, 213, 135, 4,	-2048 };
static const short scale_multiplier[16] = { -12,  18,  41,  64,	 112, 198, 355, 1122,
					    1122, 355, 198, 112, 64,  41,  18,	-12 };
static const short speed_input[16] = { 0,     0,     0,	    0x200, 0x200, 0x200, 0x600, 0xE00,
				       0xE00, 0x600, 0x200, 0x200, 0x200, 0,	 0,	0 };

static const short alaw_segment_ends[8] = { 0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF };
static const short ulaw_segment_ends[8] = { 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF };

/* The number of entries that `value` is not below. */
static int quan(int value, const short *table, int size)
{
	int i;

	for (i = 0; i < size && value >= table[i]; i++)
		;
	return i;
}

/* A predictor coefficient times a signal in the floating format. */
static int fmult(int an, int srn)
{
	const int anmag = an > 0 ? an : (-an) & 0x1FFF;
	const int anexp = quan(anmag, power2, 15) - 6;
	const int anmant = anmag == 0 ? 32 : anexp >= 0 ? anmag >> anexp : anmag << -anexp;
	const int wanexp = anexp + ((srn >> 6) & 0xF) - 13;
	const int wanmant = (anmant * (srn & 077) + 0x30) >> 4;
	const int product = wanexp >= 0 ? (wanmant << wanexp) & 0x7FFF : wanmant >> -wanexp;

	return (an ^ srn) < 0 ? -product : product;
}

static int predictor_zero(const struct g726_state *s)
{
	int sezi = 0;

	for (int i = 0; i < 6; i++)
		sezi += fmult(s->b[i] >> 2, s->dq[i]);
	return sezi;
}

static int predictor_pole(const struct g726_state *s)
{
	return fmult(s->a[1] >> 2, s->sr[1]) + fmult(s->a[0] >> 2, s->sr[0]);
}

static int step_size(const struct g726_state *s)
{
	int y, dif, al;

	if (s->ap >= 256)
		return s->yu;
	y = s->yl >> 6;
	dif = s->yu - y;
	al = s->ap >> 2;
	if (dif > 0)
		y += (dif * al) >> 6;
	else if (dif < 0)
		y += (dif * al + 0x3F) >> 6;
	return y;
}

static int quantize(int d, int y)
{
	const int dqm = d < 0 ? -d : d;
	const int exp = quan(dqm >> 1, power2, 15);
	const int mant = ((dqm << 7) >> exp) & 0x7F;
	const int dln = (exp << 7) + mant - (y >> 2);
	const int i = quan(dln, quantizer_levels, 7);

	if (d < 0)
		return 15 - i;
	return i == 0 ? 15 : i;
}

static int reconstruct(int sign, int dqln, int y)
{
	const int dql = dqln + (y >> 2);
	int dex, dqt, dq;

	if (dql < 0)
		return sign ? -0x8000 : 0;
	dex = (dql >> 7) & 15;
	dqt = 128 + (dql & 127);
	dq = (dqt << 7) >> (14 - dex);
	return sign ? dq - 0x8000 : dq;
}

/* A magnitude in the floating format: exponent and six bits of mantissa, with the sign below 0. */
static s16 to_float(int magnitude, bool negative)
{
	const int exp = quan(magnitude, power2, 15);
	const int value = (exp << 6) + ((magnitude << 6) >> exp);

	return negative ? value - 0x400 : value;
}

static void update_coefficients(struct g726_state *s, int dq, int dqsez, int pk0, int *a2p_out)
{
	const int pks1 = pk0 ^ s->pk[0];
	int a2p = s->a[1] - (s->a[1] >> 7);
	int a1ul;

	if (dqsez != 0) {
		const int fa1 = pks1 ? s->a[0] : -s->a[0];

		if (fa1 < -8191)
			a2p -= 0x100;
		else if (fa1 > 8191)
			a2p += 0xFF;
		else
			a2p += fa1 >> 5;
		if (pk0 ^ s->pk[1])
			a2p = a2p <= -12160 ? -12288 : a2p >= 12416 ? 12288 : a2p - 0x80;
		else
			a2p = a2p <= -12416 ? -12288 : a2p >= 12160 ? 12288 : a2p + 0x80;
	}
	s->a[1] = a2p;

	s->a[0] -= s->a[0] >> 8;
	if (dqsez != 0)
		s->a[0] += pks1 == 0 ? 192 : -192;
	a1ul = 15360 - a2p;
	s->a[0] = clamp(s->a[0], -a1ul, a1ul);

	for (int i = 0; i < 6; i++) {
		s->b[i] -= s->b[i] >> 8;
		if (dq & 0x7FFF)
			s->b[i] += (dq ^ s->dq[i]) >= 0 ? 128 : -128;
	}
	*a2p_out = a2p;
}

static void update(struct g726_state *s, int y, int wi, int fi, int dq, int sr, int dqsez)
{
	const int pk0 = dqsez < 0;
	const int mag = dq & 0x7FFF;
	const int ylint = s->yl >> 15;
	const int ylfrac = (s->yl >> 10) & 0x1F;
	const int thr1 = (32 + ylfrac) << ylint;
	const int thr2 = ylint > 9 ? 31 << 10 : thr1;
	const int dqthr = (thr2 + (thr2 >> 1)) >> 1;
	const int tr = s->td != 0 && mag > dqthr;
	int a2p = 0;

	s->yu = clamp(y + ((wi - y) >> 5), 544, 5120);
	s->yl += s->yu + ((-s->yl) >> 6);

	if (tr) {
		memset(s->a, 0, sizeof(s->a));
		memset(s->b, 0, sizeof(s->b));
	} else {
		update_coefficients(s, dq, dqsez, pk0, &a2p);
	}

	for (int i = 5; i > 0; i--)
		s->dq[i] = s->dq[i - 1];
	s->dq[0] = mag == 0 ? (dq >= 0 ? 0x20 : (s16)0xFC20) : to_float(mag, dq < 0);

	s->sr[1] = s->sr[0];
	if (sr == 0)
		s->sr[0] = 0x20;
	else if (sr > -32768)
		s->sr[0] = to_float(sr < 0 ? -sr : sr, sr < 0);
	else
		s->sr[0] = (s16)0xFC20;

	s->pk[1] = s->pk[0];
	s->pk[0] = pk0;
	s->td = !tr && a2p < -11776;

	s->dms += (fi - s->dms) >> 5;
	s->dml += ((fi << 2) - s->dml) >> 7;
	if (tr)
		s->ap = 256;
	else if (y < 1536 || s->td || abs((s->dms << 2) - s->dml) >= (s->dml >> 3))
		s->ap += (0x200 - s->ap) >> 4;
	else
		s->ap += (-s->ap) >> 4;
}

/* One 14-bit sample in, one code out. */
static int encode(struct g726_state *s, int sl)
{
	const int sezi = predictor_zero(s);
	const int sez = sezi >> 1;
	const int se = (sezi + predictor_pole(s)) >> 1;
	const int d = sl - se;
	const int y = step_size(s);
	const int i = quantize(d, y);
	const int dq = reconstruct(i & 8, dequantized_log[i], y);
	const int sr = dq < 0 ? se - (dq & 0x3FFF) : se + dq;

	update(s, y, scale_multiplier[i] * 32, speed_input[i], dq, sr, sr + sez - se);
	return i;
}

/* One code in, one 14-bit sample out. */
static int decode(struct g726_state *s, int i)
{
	const int sezi = predictor_zero(s);
	const int sez = sezi >> 1;
	const int se = (sezi + predictor_pole(s)) >> 1;
	const int y = step_size(s);
	const int dq = reconstruct(i & 8, dequantized_log[i], y);
	const int sr = dq < 0 ? se - (dq & 0x3FFF) : se + dq;

	update(s, y, scale_multiplier[i] * 32, speed_input[i], dq, sr, sr - se + sez);
	return sr;
}

static int clip16(int sample)
{
	return clamp(sample, -32768, 32767);
}

struct g726_state *g726_init_state(int law)
{
	struct g726_state *s = kzalloc(sizeof(*s), GFP_KERNEL);

	if (!s)
		return NULL;
	s->yl = 34816;
	s->yu = 544;
	for (int i = 0; i < 6; i++)
		s->dq[i] = 32;
	s->sr[0] = s->sr[1] = 32;
	s->from_linear = law == G726_LAW_ALAW ? linear2alaw : linear2ulaw;
	s->to_linear = law == G726_LAW_ALAW ? alaw2linear : ulaw2linear;
	return s;
}

void g726_encode_frame(struct g726_state *s, const u8 *in, u8 *out, size_t n)
{
	for (size_t i = 0; i + 1 < n; i += 2) {
		const int first = encode(s, s->to_linear(in[i]) >> 2);

		out[i / 2] = first << 4 | encode(s, s->to_linear(in[i + 1]) >> 2);
	}
}

void g726_decode_frame(struct g726_state *s, const u8 *in, u8 *out, size_t n)
{
	for (size_t i = 0; i + 1 < n; i += 2) {
		out[i] = s->from_linear(clip16(decode(s, in[i / 2] >> 4) * 4));
		out[i + 1] = s->from_linear(clip16(decode(s, in[i / 2] & 0xF) * 4));
	}
}

u8 linear2alaw(int pcm)
{
	int mask, segment;
	u8 code;

	pcm = clip16(pcm) >> 3;
	if (pcm >= 0) {
		mask = 0xD5;
	} else {
		mask = 0x55;
		pcm = -pcm - 1;
	}
	segment = quan(pcm, alaw_segment_ends, 8);
	if (segment >= 8)
		return 0x7F ^ mask;
	code = segment << 4;
	code |= (segment < 2 ? pcm >> 1 : pcm >> segment) & 0xF;
	return code ^ mask;
}

int alaw2linear(u8 code)
{
	int t, segment;

	code ^= 0x55;
	t = (code & 0xF) << 4;
	segment = (code & 0x70) >> 4;
	if (segment == 0)
		t += 8;
	else
		t = (t + 0x108) << (segment - 1);
	return code & 0x80 ? t : -t;
}

u8 linear2ulaw(int pcm)
{
	int mask, segment;

	pcm = clip16(pcm) >> 2;
	if (pcm < 0) {
		pcm = -pcm;
		mask = 0x7F;
	} else {
		mask = 0xFF;
	}
	pcm = min(pcm, ULAW_CLIP) + (ULAW_BIAS >> 2);
	segment = quan(pcm, ulaw_segment_ends, 8);
	if (segment >= 8)
		return 0x7F ^ mask;
	return ((segment << 4) | ((pcm >> (segment + 1)) & 0xF)) ^ mask;
}

int ulaw2linear(u8 code)
{
	int t;

	code = ~code;
	t = (((code & 0xF) << 3) + ULAW_BIAS) << ((code & 0x70) >> 4);
	return code & 0x80 ? ULAW_BIAS - t : t - ULAW_BIAS;
}
