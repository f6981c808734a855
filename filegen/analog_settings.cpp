// Each analog card channel's configuration, as the hardware walk reads it, into the analog scratch file that
// the settings report takes in at the end of the run.
#include "filegen/sections.h"

namespace filegen {
namespace {

constexpr char kAnalogSettingsFile[] = "/tmp/em_temp_ab_settings";

enum Unit { kNone, kNoneSpaced, kHz, kMs, kBits, kDb, kClipType };

struct Value {
  const char* title;
  Unit unit;
};

// In the order of the answer, behind its shelf, card and channel.
// clang-format off
constexpr Value kValues[] = {
    {"Max ring frequency",            kHz},
    {"Min ring frequency",            kHz},
    {"Number of AC periods",          kNoneSpaced},
    {"Clip type",                     kClipType},
    {"FSK clip timeout",              kMs},
    {"FSK clip seizure",              kBits},
    {"FSK clip mark",                 kBits},
    {"DTMF TX pulse time",            kMs},
    {"DTMF TX pause time",            kMs},
    {"DTMF TX level offset",          kDb},
    {"Recall loop break time",        kMs},
    {"Ringing voltage pause timeout", kMs},
    {"Dial tone detect timeout",      kMs},
    {"Frequency band",                kNone},
    {"Number of busy tone periods",   kNone},
    {"FSK CLIP receiver gain",        kDb},
    {"DTMF CLIP receiver gain",       kDb},
    {"Ecan on",                       kNone},
    {"NLP on",                        kNone},
    {"NLP mode",                      kNone},
    {"CPT busy low frequency",        kHz},
    {"CPT busy high frequency",       kHz},
    {"CPT busy pulse time",           kMs},
    {"CPT busy pause time",           kMs},
    {"CPT dial low frequency",        kHz},
    {"CPT dial high frequency",       kHz},
    {"CPT dial pulse time",           kMs},
    {"CPT dial pause time",           kMs},
    {"CPT detect tolerance",          kMs},
};
// clang-format on

const char* ClipTypeName(uint16_t type) {
  switch (type) {
    case 1: return "FSK Bell Core";
    case 2: return "DTMF";
    default: return "unknown ";
  }
}

void WriteValue(ReportFile& file, const Value& value, uint16_t raw) {
  switch (value.unit) {
    case kNone: return file.Print("%-30s: %6d\n", value.title, raw);
    case kNoneSpaced: return file.Print("%-30s: %6d \n", value.title, raw);
    case kHz: return file.Print("%-30s: %6d Hz\n", value.title, raw);
    case kMs: return file.Print("%-30s: %6d ms\n", value.title, raw);
    case kBits: return file.Print("%-30s: %6d bits\n", value.title, raw);
    case kDb: return file.Print("%-30s: %6d dB\n", value.title, static_cast<int16_t>(raw));
    case kClipType: return file.Print("%-30s: %6d (%s)\n", value.title, raw, ClipTypeName(raw));
  }
}

}  // namespace

void OnAnalogCardConfiguration(const EmdMessage& answer) {
  if (!InCollectionRun()) return;
  ReportFile file{kAnalogSettingsFile};
  if (!file) return CannotOpenFile();
  wire::Reader in{answer.payload};
  file.Write("\n--- Analogue Card Configuration ---\n");
  file.Print("%-30s: %6d\n", "Shelf number", in.u8());
  file.Print("%-30s: %6d\n", "Card number", in.u8());
  file.Print("%-30s: %6d\n", "Channel number", in.u8());
  for (const Value& value : kValues) WriteValue(file, value, in.le16());
  file.Write(std::string(37, '-'));
  file.Write("\n");
}

}  // namespace filegen
