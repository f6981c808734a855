// The registry of software codecs. A caller opens an instance of a codec type and passes blocks of
// 16-bit linear samples through it. The registry is filled at start-up and only read afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

enum : int {
  QCODEC_NONE = -1,
  QCODEC_G711A = 1,
  QCODEC_G711U = 2,
  QCODEC_G726 = 8,
  QCODEC_G729 = 9,  // has a number, but no codec is registered for it
};

constexpr uint32_t QCODEC_CAP_DECODE_LAW = 8;

// The `law` of qcodec_decode_law; every value but the first means A-law.
enum : int { QCODEC_ULAW = 0, QCODEC_ALAW = 1 };

// A codec, as a table of functions. Any of the lists and functions may be absent.
struct qcodec_descriptor {
  int type;
  const char* name;
  uint32_t caps;
  const uint32_t* rates;     // preferred first, ended by 0; absent: any
  const uint32_t* bitrates;  // likewise
  void* (*create)(void* argument, uint32_t rate, uint32_t bitrate);
  void (*free)(void* state);
  void (*reset)(void* state);
  int (*framesize)(void* state);
  float (*cost)(void* state);
  int (*set_vad)(void* state, bool on);
  int (*set_cng)(void* state, bool on);
  int (*encode)(void* state, const int16_t* samples, int count, uint8_t* output, uint32_t flags);
  int (*decode)(void* state, const uint8_t* input, int count, int16_t* samples);
  int (*decode_law)(void* state, const uint8_t* input, int count, uint8_t* output, int law);
};

// Registers G.711 and G.726 and returns 1. Calling it again changes nothing.
int qcodec_init();
void qcodec_release();

// The descriptor must be static. Of two codecs of one type, the later one is found.
void qcodec_register_codec(const qcodec_descriptor* descriptor);
void qcodec_g711_register();
void qcodec_g726_register();

// The types in the order of registration, ended by QCODEC_NONE.
const int* qcodec_list();
int qcodec_find(std::string_view name);

// Null or 0 for a type that is not registered.
const char* qcodec_name(int type);
uint32_t qcodec_caps(int type);
const uint32_t* qcodec_rates(int type);
const uint32_t* qcodec_bitrates(int type);
float qcodec_cost(int type);

struct qcodec_handle;
void qcodec_free(qcodec_handle* handle);

struct QcodecDeleter {
  void operator()(qcodec_handle* handle) const { qcodec_free(handle); }
};
using QcodecPtr = std::unique_ptr<qcodec_handle, QcodecDeleter>;

// A rate or bit rate of 0 takes the codec's preferred one. Null when the codec does not offer what is asked.
QcodecPtr qcodec_new(int type, void* argument = nullptr, uint32_t rate = 0, uint32_t bitrate = 0);
void qcodec_reset(qcodec_handle* handle);

int qcodec_get_type(const qcodec_handle* handle);
const char* qcodec_get_name(const qcodec_handle* handle);
uint32_t qcodec_get_caps(const qcodec_handle* handle);
uint32_t qcodec_get_rate(const qcodec_handle* handle);
uint32_t qcodec_get_bitrate(const qcodec_handle* handle);
int qcodec_get_framesize(const qcodec_handle* handle);  // in samples; 1: any block length
float qcodec_get_cost(const qcodec_handle* handle);

// These give -1 when the codec cannot do it. The three conversions return how many items they wrote.
int qcodec_set_vad(qcodec_handle* handle, bool on);
int qcodec_set_cng(qcodec_handle* handle, bool on);
int qcodec_encode(qcodec_handle* handle, const int16_t* samples, int count, uint8_t* output,
                  uint32_t flags = 0);
int qcodec_decode(qcodec_handle* handle, const uint8_t* input, int count, int16_t* samples);
int qcodec_decode_law(qcodec_handle* handle, const uint8_t* input, int count, uint8_t* output, int law);
