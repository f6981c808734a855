// The codec registry and the instances opened from it.
#include "lib/qcodec/qcodec.h"

#include <algorithm>
#include <optional>
#include <vector>

// Keeps a process-wide list of codec descriptors and opens handles on them. Registration must come
// first; qcodec_new then finds the type, settles both rates and has the codec create its state.
// Later calls go through the handle to the descriptor's function with that state, and an absent
// function gives a default or -1. Nothing here locks the registry.
struct qcodec_handle {
  const qcodec_descriptor* descriptor;
  uint32_t rate;
  uint32_t bitrate;
  void* state;
};

namespace {

constexpr int kUnsupported = -1;

struct qcodec_registry {
  std::vector<const qcodec_descriptor*> codecs;  // the last registered first
  // The end mark is there from the start, so that even an empty registry gives a terminated list.
  std::vector<int> types{QCODEC_NONE};
} registry;

// Searches from the front, where the newest codec is, so a later one hides an earlier one of its
// type.
const qcodec_descriptor* Find(int type) {
  const auto found = std::ranges::find(registry.codecs, type, &qcodec_descriptor::type);
  return found == registry.codecs.end() ? nullptr : *found;
}

template <class Field>
Field FieldOf(int type, Field qcodec_descriptor::*field) {
  const qcodec_descriptor* codec = Find(type);
  return codec ? codec->*field : Field{};
}

// With the list {8000, 0}, a wish of 0 or 8000 gives 8000 and 16000 gives nothing. Without a list
// the wish is passed on as it is, even 0.
std::optional<uint32_t> Choose(const uint32_t* offered, uint32_t wanted) {
  if (!offered) return wanted;
  if (wanted == 0) return offered[0];
  for (; *offered != 0; ++offered) {
    if (*offered == wanted) return wanted;
  }
  return std::nullopt;
}

}  // namespace

int qcodec_init() {
  qcodec_g711_register();
  qcodec_g726_register();
  return 1;
}

void qcodec_release() { registry = {}; }

void qcodec_register_codec(const qcodec_descriptor* descriptor) {
  // Compares addresses, not types: a second descriptor of a known type is added, and its type is
  // then listed twice.
  if (std::ranges::count(registry.codecs, descriptor) > 0) return;
  registry.codecs.insert(registry.codecs.begin(), descriptor);
  // Goes in before the end mark. After qcodec_init alone the types read 2, 1, 8, -1, while codecs
  // holds the reverse order.
  registry.types.insert(registry.types.end() - 1, descriptor->type);
}

// The pointer goes into the vector's own storage, so a later registration or release can
// invalidate it.
const int* qcodec_list() { return registry.types.data(); }

int qcodec_find(std::string_view name) {
  for (const qcodec_descriptor* codec : registry.codecs) {
    if (name == codec->name) return codec->type;
  }
  return QCODEC_NONE;
}

const char* qcodec_name(int type) { return FieldOf(type, &qcodec_descriptor::name); }
uint32_t qcodec_caps(int type) { return FieldOf(type, &qcodec_descriptor::caps); }
const uint32_t* qcodec_rates(int type) { return FieldOf(type, &qcodec_descriptor::rates); }
const uint32_t* qcodec_bitrates(int type) { return FieldOf(type, &qcodec_descriptor::bitrates); }

float qcodec_cost(int type) {
  const auto cost = FieldOf(type, &qcodec_descriptor::cost);
  // There is no instance yet, so a codec's cost function has to accept a null state.
  return cost ? cost(nullptr) : 0.0F;
}

QcodecPtr qcodec_new(int type, void* argument, uint32_t rate, uint32_t bitrate) {
  const qcodec_descriptor* codec = Find(type);
  if (!codec) return nullptr;
  const auto chosen_rate = Choose(codec->rates, rate);
  const auto chosen_bitrate = Choose(codec->bitrates, bitrate);
  if (!chosen_rate || !chosen_bitrate) return nullptr;

  void* state = codec->create ? codec->create(argument, *chosen_rate, *chosen_bitrate) : nullptr;
  // Null is a failure only if the codec has a create function; G.711 has none and runs with a null
  // state.
  if (codec->create && !state) return nullptr;
  return QcodecPtr{new qcodec_handle{codec, *chosen_rate, *chosen_bitrate, state}};
}

void qcodec_free(qcodec_handle* handle) {
  // The codec frees its state first, while the handle that points to it still exists.
  if (handle->descriptor->free) handle->descriptor->free(handle->state);
  delete handle;
}

void qcodec_reset(qcodec_handle* handle) {
  if (handle->descriptor->reset) handle->descriptor->reset(handle->state);
}

int qcodec_get_type(const qcodec_handle* handle) { return handle->descriptor->type; }
const char* qcodec_get_name(const qcodec_handle* handle) { return handle->descriptor->name; }
uint32_t qcodec_get_caps(const qcodec_handle* handle) { return handle->descriptor->caps; }
uint32_t qcodec_get_rate(const qcodec_handle* handle) { return handle->rate; }
uint32_t qcodec_get_bitrate(const qcodec_handle* handle) { return handle->bitrate; }

int qcodec_get_framesize(const qcodec_handle* handle) {
  const auto framesize = handle->descriptor->framesize;
  return framesize ? framesize(handle->state) : 1;
}

float qcodec_get_cost(const qcodec_handle* handle) {
  const auto cost = handle->descriptor->cost;
  return cost ? cost(handle->state) : 0.0F;
}

int qcodec_set_vad(qcodec_handle* handle, bool on) {
  const auto set_vad = handle->descriptor->set_vad;
  return set_vad ? set_vad(handle->state, on) : kUnsupported;
}

int qcodec_set_cng(qcodec_handle* handle, bool on) {
  const auto set_cng = handle->descriptor->set_cng;
  return set_cng ? set_cng(handle->state, on) : kUnsupported;
}

// The count is in samples and the result in bytes: 160 samples give 160 bytes in G.711 but 80 in
// G.726, which leaves out an odd last sample.
int qcodec_encode(qcodec_handle* handle, const int16_t* samples, int count, uint8_t* output, uint32_t flags) {
  const auto encode = handle->descriptor->encode;
  return encode ? encode(handle->state, samples, count, output, flags) : kUnsupported;
}

// The caller must provide the room: G.726 writes two samples for each input byte.
int qcodec_decode(qcodec_handle* handle, const uint8_t* input, int count, int16_t* samples) {
  const auto decode = handle->descriptor->decode;
  return decode ? decode(handle->state, input, count, samples) : kUnsupported;
}

// Of the codecs that qcodec_init registers, only G.726 has this function; G.711 gives -1.
int qcodec_decode_law(qcodec_handle* handle, const uint8_t* input, int count, uint8_t* output, int law) {
  const auto decode_law = handle->descriptor->decode_law;
  return decode_law ? decode_law(handle->state, input, count, output, law) : kUnsupported;
}
