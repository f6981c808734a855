// The analogue card sub menu: one set of analog line settings for the whole system, shown as a numbered page
// and written by number into every line of every card.
#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "server/admin/admin.h"
#include "server/admin/analog/analog.h"
#include "server/admin/console/console.h"
#include "server/admin/options/settings.h"
#include "server/apps/apps.h"

namespace console {
namespace {

constexpr uint16_t kMaxSettingNumber = 111;  // what the write command lets pass; only 1 to 56 exist
constexpr int16_t kMinClipGain = -24;
constexpr int16_t kMaxClipGain = 12;
constexpr uint8_t kMaxTestShelf = 8;
constexpr uint8_t kMaxTestCard = 8;
constexpr uint8_t kTestChannels = 16;

enum class Record : uint8_t { kCard, kChannel, kExtra };

// Where a numbered setting lives: a u16 of one of the three records, read as signed or not.
struct Place {
  Record record;
  size_t index;
  bool is_signed;
  bool low_byte;  // only its low byte is stored, sign-extended when it is signed
};

// '-': an unsigned u16; 's': signed; 'b': the low byte; 'c': the low byte, signed. From setting 1 on.
constexpr std::string_view kKinds = "---------s-----ss------------bccbccc--ss--ssssssss---sss";
static_assert(kKinds.size() == 56);

std::optional<Place> PlaceOf(int number) {
  if (number < 1 || number > 56) return std::nullopt;
  const char kind = kKinds[static_cast<size_t>(number - 1)];
  const bool is_signed = kind == 's' || kind == 'c';
  const bool low_byte = kind == 'b' || kind == 'c';
  if (number <= 4) return Place{Record::kCard, static_cast<size_t>(number - 1), is_signed, low_byte};
  if (number >= 55) return Place{Record::kExtra, static_cast<size_t>(number - 55), is_signed, low_byte};
  // The channel record's indexes 25 and 33 are not settings here.
  size_t index = static_cast<size_t>(number - 5);
  if (number >= 30) ++index;
  if (number >= 37) ++index;
  return Place{Record::kChannel, index, is_signed, low_byte};
}

MutableBytes RecordBytes(AbLineSettings& settings, Record record) {
  switch (record) {
    case Record::kCard: return wire::MutableBytesOf(settings.card);
    case Record::kChannel: return wire::MutableBytesOf(settings.channel);
    case Record::kExtra: return wire::MutableBytesOf(settings.extra);
  }
  return {};
}

// The records hold big-endian u16s.
int ValueOf(AbLineSettings& settings, int number) {
  const std::optional<Place> place = PlaceOf(number);
  if (!place) return 0;
  const MutableBytes bytes = RecordBytes(settings, place->record);
  const auto raw = static_cast<uint16_t>(bytes[2 * place->index] << 8 | bytes[2 * place->index + 1]);
  return place->is_signed ? static_cast<int16_t>(raw) : raw;
}

void Store(AbLineSettings& settings, const Place& place, int16_t value) {
  uint16_t raw = static_cast<uint16_t>(value);
  if (place.low_byte) {
    raw = place.is_signed ? static_cast<uint16_t>(static_cast<int8_t>(raw & 0xFF)) : (raw & 0xFF);
  }
  const MutableBytes bytes = RecordBytes(settings, place.record);
  bytes[2 * place.index] = static_cast<uint8_t>(raw >> 8);
  bytes[2 * place.index + 1] = static_cast<uint8_t>(raw);
}

// A line of the settings page, with the numbers of the settings whose values fill its "%02d" or "%04d".
struct PageLine {
  const char* text;
  int first = 0;
  int second = 0;
};

// clang-format off
constexpr PageLine kPage[] = {
    {"--------------------card settings---------------\n"},
    {"(1)max_ring_frequency\t=%02d Hz        (2)min_ring_frequency\t=%02d Hz", 1, 2},
    {"(3)number_of_period\t=%02d         (4)fsk_clip_timeout\t=%04d ms", 3, 4},
    {"--------------------channel settings---------------\n"},
    {"(5)clip_type\t=%02d         (6)fsk_clip_seizure\t=%02d ms", 5, 6},
    {"(7)fsk_clip_mark\t=%02d      (8)dtmf_tx_pulse_time=%02d ms", 7, 8},
    {"(9)dtmf_tx_pause_time\t=%02dms      (10)dtmf_tx_level_offset=%02d dB", 9, 10},
    {"(11)recall_loop_break_time\t=%02dms      (12)ring_timeout=%02d dB", 11, 12},
    {"(13)dial_tone_detect_timeout\t=%02dms      (14)frequency_band=%02d", 13, 14},
    {"(15)number_of_busy_tone_periods\t=%02d      (16)gain_tx=%02d dB", 15, 16},
    {"(17)gain_rx\t=%02d dB      (18)ecan_on=%02d", 17, 18},
    {"(19)nlp_on\t=%02d     (20)nlp_mode=%02d", 19, 20},
    {"(21)cpt_busy_low_freq\t=%02d Hz    (22)cpt_busy_high_freq=%02d Hz", 21, 22},
    {"(23)cpt_busy_pulse_time\t=%02d ms    (24)cpt_busy_pause_time=%02d ms", 23, 24},
    {"(25)cpt_dial_low_freq\t=%02d Hz    (26)cpt_dial_high_freq=%02d Hz", 25, 26},
    {"(27)cpt_dial_pulse_time\t=%02d ms    (28)cpt_dial_pause_time=%02d ms", 27, 28},
    {"(29)cpt_detect_tollerance\t=%02d ms  ", 29},
    {"--------------------LEC coefficients---------------\n"},
    {"(30)len\t=%02d ms        (31)power\t=%02d dB", 30, 31},
    {"(32)delta_p=%02d dB     (33)delta_q\t=%02d dB", 32, 33},
    {"(34)gain_xi=%02d dB     (35)gain_xo\t=%02d dB", 34, 35},
    {"(36)gain_ri=%02d dB\n", 36},
    {"--------------------NLP coefficients---------------\n"},
    {"(37)c_pow_inc     =%02d dB/ms  (38)c_pow_dec     =%02d dB/ms", 37, 38},
    {"(39)c_bn_lev_x   =%02d dB     (40)c_bn_lev_r   =%02d dB", 39, 40},
    {"(41)c_bn_inc     =%02d dB/s   (42)c_bn_dec     =%02d dB/s", 41, 42},
    {"(43)c_bn_max     =%02d dB     (44)c_bn_adj     =%02d dB", 43, 44},
    {"(45)c_re_min_erll=%02d dB     (46)c_re_est_erll=%02d dB", 45, 46},
    {"(47)c_sd_lev_x   =%02d dB     (48)c_sd_lev_r   =%02d dB", 47, 48},
    {"(49)c_sd_lev_bn  =%02d dB     (50)c_sd_lev_re  =%02d dB", 49, 50},
    {"(51)c_sd_ot_dt   =%02d ms     (52)c_erl_lpf    =%02d ms", 51, 52},
    {"(53)c_erl_lps    =%02d ms     (54)c_ct_lev_re  =%02d dB", 53, 54},
    {"--------------------Clip RX gain---------------\n"},
    {"(55)FSK_rx_gain    =%02d dB     (56)  DTMF_rx_gain=%02d dB", 55, 56},
};
// clang-format on

// Puts the values in the places of "%02d" and "%04d", as printf would.
std::string FillPageLine(std::string_view text, std::initializer_list<int> values) {
  std::string line;
  auto value = values.begin();
  for (size_t at = 0; at < text.size();) {
    const bool two = text.substr(at, 4) == "%02d";
    const bool four = text.substr(at, 4) == "%04d";
    if ((two || four) && value != values.end()) {
      line += Format(four ? "%04d" : "%02d", *value++);
      at += 4;
    } else {
      line += text[at++];
    }
  }
  return line;
}

}  // namespace

void CmdModeAnalogCardMenu(const CmdModeInstance& instance, AbLineSettings settings) {
  for (const PageLine& line : kPage) {
    OutputText(instance,
               FillPageLine(line.text, {ValueOf(settings, line.first), ValueOf(settings, line.second)}));
  }
}

void CmdModeSetAnalogParameter(const CmdModeInstance& instance, int number, int16_t value) {
  AbLineSettings settings = admin::GetAbSystemSettings();
  if (const std::optional<Place> place = PlaceOf(number)) {
    Store(settings, *place, value);
  } else {
    CmdModeOutput(instance, "bad ptc value %d", number);
  }
  admin::SetAbSystemSettings(settings);
  // Saves the card and extra records too, or settings 1 to 4, 55 and 56 would be lost at the next start.
  admin::SendAllAbChannelConfigs(true);
}

namespace {

void ShowPage(const CmdModeInstance& instance) {
  CmdModeAnalogCardMenu(instance, admin::GetAbSystemSettings());
}

void ClipPresentation(Line& line) {
  const bool on = Scanner{line.Argument()}.NumberOr(0) == 1;
  admin::SetInternalClipPresentationAb(on);
  if (on) {
    CmdModeOutput(line.instance, "Internal clip and presentation is now shown in the handset if possible.\n");
    return CmdModeOutput(line.instance,
                         "PBX generated clip will be shown in handset if possible (and call is external) \n");
  }
  CmdModeOutput(line.instance, "Internal clip and presentation will NOT be displayed in the handset.\n");
  CmdModeOutput(line.instance, "PBX generated clip will be shown in handset if possible\n");
}

void ReadSettings(Line& line) { ShowPage(line.instance); }

void WriteSetting(Line& line) {
  Scanner scanner{line.Argument()};
  const auto number = static_cast<uint16_t>(scanner.NumberOr(0));
  const auto value = static_cast<int16_t>(scanner.NumberOr(0));
  if (number > kMaxSettingNumber) {
    CmdModeOutput(line.instance, "none valid parameter to change ptc=%d value=%d\n", number, value);
    return ShowPage(line.instance);
  }
  CmdModeSetAnalogParameter(line.instance, number, value);
  ShowPage(line.instance);
}

void FactoryDefaults(Line& line) {
  CmdModeOutput(line.instance, "factory default setting for all analog cards\n");
  RemoveFile(admin::kAbChannelsPath);
  admin::ReloadNvmConfiguration();
  // The reload keeps the extra record when its file is sound, and the factory settings hold that too.
  admin::ResetAbExtra();
  admin::ScheduleNvmWrite(admin::kExtraFile);
  admin::SendAllAbChannelConfigs(false);
  ShowPage(line.instance);
}

void ClipType(Line& line) {
  constexpr const char* kNames[] = {"FSK_BELCORE_CLIP", "DTMF_CLIP", "FSK_V23_CLIP"};
  const long type = Scanner{line.Argument()}.NumberOr(0);
  if (type < 1 || type > 3) return CmdModeOutput(line.instance, "Unknown value (%ld) \n", type);
  CmdModeSetAnalogParameter(line.instance, 5, static_cast<int16_t>(type));
  CmdModeOutput(line.instance, "Clip set to %s\n", kNames[type - 1]);
}

void TestMode(Line& line) {
  Scanner scanner{line.Argument()};
  const auto shelf = static_cast<uint16_t>(scanner.NumberOr(0));
  const auto card = static_cast<uint16_t>(scanner.NumberOr(0));
  const auto channel = static_cast<uint16_t>(scanner.NumberOr(0));
  const auto value = static_cast<int>(scanner.NumberOr(0));
  if (shelf == 0 || card == 0 || shelf > kMaxTestShelf || card > kMaxTestCard || channel >= kTestChannels) {
    return CmdModeOutput(line.instance, "NOT ALLOWED  shelf %d in card %d ch %d\n", shelf, card, channel);
  }
  if (value == 1) {
    CmdModeOutput(line.instance, "set anlog card %d in shelf %d ch %d in testmode. Dial tone detect\n", card,
                  shelf, channel);
  } else if (value == 2) {
    CmdModeOutput(line.instance, "set anlog card %d in shelf %d ch %d in testmode. Busy tone detect\n", card,
                  shelf, channel);
  } else {
    CmdModeOutput(line.instance, "not known test value (%d) - turning test off\n", value);
  }
  send_analog_test_mode(static_cast<uint8_t>(shelf), static_cast<uint8_t>(card),
                        static_cast<uint8_t>(channel), static_cast<uint8_t>(value));
}

int16_t ClipGain(const Line& line) {
  const auto gain = static_cast<int16_t>(Scanner{line.Argument()}.NumberOr(0));
  return std::clamp(gain, kMinClipGain, kMaxClipGain);
}

void FskGain(Line& line) {
  const int16_t gain = ClipGain(line);
  CmdModeSetAnalogParameter(line.instance, 55, gain);
  CmdModeOutput(line.instance, "FSK rx clip gain is %d\n", gain);
}

void DtmfGain(Line& line) {
  const int16_t gain = ClipGain(line);
  CmdModeSetAnalogParameter(line.instance, 56, gain);
  CmdModeOutput(line.instance, "DTMF rx clip gain is %d\n", gain);
}

// clang-format off
constexpr Command kAnalogCommands[] = {
    {'E', ClipPresentation},
    {'A', ReadSettings},
    {'W', WriteSetting},
    {'X', FactoryDefaults},
    {'S', ClipType},
    {'T', TestMode},
    {'F', FskGain},
    {'M', DtmfGain},
    {'Q', QuitToMainMenu},
};
// clang-format on

}  // namespace

void AnalogLine(Line& line) { RunCommand(line, kAnalogCommands, CmdModeAnalogSubMenu); }

void EnterAnalogMenu(Line& line) { Enter(line.instance, kAnalogMenu, CmdModeAnalogSubMenu); }

}  // namespace console
