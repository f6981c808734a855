// The settings of every analog line that the system could have, for the rest of the administration.
// Shelves and slots are numbered from 1.
#pragma once

#include "proto/emd/message.h"
#include "proto/signal/scm.h"

namespace admin {

inline constexpr uint8_t kEvery = 0;  // as a shelf or a slot

template <typename T>
using PerCard = std::array<std::array<T, kSlotsPerShelf>, kMaxShelves>;

template <typename T>
using PerLine = PerCard<std::array<T, kLinesPerAnalogCard>>;

// Each table is one file, byte for byte.
struct AnalogTables {
  PerLine<AbChannelConfig> channels;
  PerLine<AbExtraConfig> extras;
  PerCard<AbCardConfig> cards;
  PerCard<AbGains> card_gains;
  AbGains system_gains;
};

// tables.cpp
AnalogTables& analog_tables();
AbLineSettings AbSettingsOf(AnalogLine line);
const AbLineSettings& AbDefaults();
void ResetAbChannelsAndCards();
void ResetAbExtra();

// The console edits the first line's settings and gives them to all lines; that sends and saves nothing.
AbLineSettings GetAbSystemSettings();
void SetAbSystemSettings(const AbLineSettings& settings);

// Stores, sends and saves.
void ApplyAbConfig(uint8_t shelf, uint8_t slot, const AbChannelConfig& channel, const AbCardConfig& card);
void ResetAbConfigToDefaults();

// nvm.cpp
enum NvmFile {
  kCardGainFile,
  kSystemGainFile,
  kChannelFile,
  kCardFile,
  kVersionFile,
  kExtraFile,
  kNvmFileCount
};
inline constexpr char kAbChannelsPath[] = "/bp_data/config/nvm_ab_channels1";

void LoadNvmConfiguration();
inline void ReloadNvmConfiguration() { LoadNvmConfiguration(); }
void ScheduleNvmWrite(NvmFile file);
void OnNvmWriteTimer();
void ResetCardGains();

// channel_config.cpp: nothing is sent to a slot without an analog card.
void SendAbChannelConfigFull(AnalogLine line);
void RefreshCardChannels(uint8_t shelf, uint8_t slot);
void SendAllAbChannelConfigs(bool save);
void ScheduleAnalogSetup(uint8_t shelf, uint8_t slot);
void OnAnalogSetupTimer(const Signal& signal);

// requests.cpp
void HandleEmdIwuCardConfEvent(const Signal& signal, const EmdMessage& request);
void HandleEmdGainSettingEvent(const Signal& signal, const EmdMessage& request);
void AnswerCardGainRead(const Signal& signal);
void AnswerAbChannelRead(const Signal& signal);

}  // namespace admin
