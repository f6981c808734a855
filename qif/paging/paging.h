// qif_tap: a paging terminal on the CPU card's serial port sends text pages by TAP (the Telocator
// Alphanumeric Protocol, version 1.8), which go to the server's messaging as EMD requests over the QIF link.
//
// config.cpp reads the port's settings, port.cpp drives the port, its handshake lines and the modem,
// data_link.cpp is the TAP receiver, queues.cpp sends the pages, call_back.cpp finds the number to call back
// in a page, log.cpp keeps the trace and the TAP log, process.cpp is the process itself.
#pragma once

#include <array>
#include <list>
#include <string>

#include "lib/platform/device.h"
#include "lib/platform/fd.h"
#include "lib/qsf/io.h"
#include "proto/emd/emd.h"
#include "qif/common/client.h"

namespace paging {

// clang-format off
inline constexpr uint8_t kInactivityTimer  = 1;
inline constexpr uint8_t kModemTimer       = 3;
inline constexpr uint8_t kLinePollTimer    = 4;
inline constexpr uint8_t kLogWriterTimer   = 6;
inline constexpr uint8_t kDelayedSendTimer = 8;
inline constexpr uint8_t kStatisticsTimer  = 10;
inline constexpr size_t  kResponseTexts    = 26;
// clang-format on

// The configuration record: the port's settings and those of the TAP keys.
struct TapConfig {
  uint8_t data_bits = 8;
  uint8_t stop_bits = 1;
  char parity = 'N';
  uint8_t flow = 1;  // 0 none, 1 RTS/CTS, 2 XON/XOFF
  bool modem_init = false;
  bool tap = false;
  uint32_t baud = 9600;
  std::string baud_text = "9600";

  char dn_or_name = 'D';
  uint8_t eol = 1;
  bool response_codes = false;
  uint8_t trailing_digits = 0;
  uint8_t sms_msf = 1;
  uint8_t long_message = 0;
  uint8_t ignore_checksum = 1;
  bool no_login = false;
  char log_method = '1';

  uint8_t sms_action = 1;
  uint8_t sms_response_enabler = 2;
  uint8_t sms_led_ctrl = 2;
  uint8_t sms_icon = 0;
  uint8_t sms_pri_colour = 2;
  uint8_t sms_setup_spec1 = 39;
  uint8_t sms_alert_tone = 10;
  uint8_t sms_alert_pattern = 3;
  uint8_t sms_alert_volume = 3;
  uint8_t sms_alert_timeout = 0;
  uint8_t sms_display_timeout = 0;
  uint8_t simultaneous_pages = 3;
  uint8_t cbn_add_hash = 0;
  std::array<uint8_t, 8> timers_and_counts{2, 1, 10, 4, 8, 3, 3, 3};  // T1..T5, N1..N3, kept
  uint16_t max_sessions_per_login = 0;
  uint16_t max_time_per_login = 0;

  bool extract_cbn = true;
  bool remove_cbn_from_text = false;
  char cbn_start = 'C';
  uint8_t position_letter = 0;
  std::string cbn_prefix;
  std::string cbn_segment = "E";
  std::string cbn_segment_replace = "s";
  std::string nc_release_cmd = "*9";
  std::string service_string = "PG1";
  std::string password;
  std::array<std::string, kResponseTexts> texts;
};

// The texts, in their order in TapConfig::texts.
enum ResponseText : uint8_t {
  kText111,
  kText112,
  kText113,
  kText114,
  kText115,
  kText211,
  kText212,
  kText213,
  kText214,
  kText501,
  kText502,
  kText503,
  kText504,
  kText505,
  kText506,
  kText507,
  kText508,
  kText509,
  kText510,
  kText511,
  kText512,
  kText513,
  kText514,
  kText515,
  kText516,
  kText517,
};

TapConfig& Config();

// config.cpp: the number of counted keys that were missing.
uint8_t ReadTapConfig(uint8_t shelf);

// The statistics of the process.
struct Statistics {
  std::array<uint32_t, 240> release_codes{};
  uint32_t completed_by_rules = 0;
  uint32_t pages_received = 0;
  uint32_t pages_acknowledged = 0;
  uint32_t blocks_refused = 0;
  uint32_t pages_sent = 0;
  uint32_t broadcasts_sent = 0;
};
Statistics& Stats();

// log.cpp
inline constexpr uint16_t kTraceFilter = 0xFFFF;
void TapTrace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SetTraceLevel(int level);
bool Recording();
enum class LogKind : char {
  kReceived = 'R',
  kTransmitted = 'T',
  kModem = 't',
  kFlushed = 'F',
  kChecksumNote = 'N',
  kMore = 'M'
};
enum class LogSide : char { kTerminal = 'P', kServer = 'D' };
void TapLogAdd(LogKind kind, LogSide side, std::string_view bytes);
std::string TapPrintable(std::string_view text);
void OnLogControl(char action);
void TapLogWriteChunk();

// port.cpp
bool OpenPort();
void InitTapPort();
void StartPortTimers();
bool SendToPager(std::chrono::milliseconds delay, std::string_view text);
void OnDelayedSend();
void PollLines();
void SuperviseModem();
void RestartInactivityTimer();
void OnInactivity();
void SendSerialStatus();

// data_link.cpp
enum class LinkState : uint8_t {
  TapWaitStartingCR,
  TapWaitSTT,
  TapWaitSTX,
  TapWaitCRUS,
  TapWaitEtbOrEtx,
  TapAfterETBWaitCheckSum,
  TapAfterUSWaitCheckSum,
  TapAfterETXWaitCheckSum,
  TapAfterEotWaitCR,
};
int TapDataLinkLayerHandler(uint8_t byte);
void ResetDataLink(bool end_logon);  // back to TapWaitStartingCR, the block cleared
LinkState DataLinkState();
bool HidesReceivedByte(uint8_t byte);  // the terminal may be giving its password

// queues.cpp
void TapPageReceived(std::string_view pager_id, std::string_view text);
void ClearPageChannels(uint8_t count);
void OnMsfAnswer(EmdSubEvent sub_event, ByteView payload);
void TapQueueSupervision();
void check_queue_and_send();
size_t QueueLoad();

// call_back.cpp: 0 when a number was found, as the text is changed in place.
int ExtractCallBackNo(std::string& text, std::string& number);

// process.cpp
QifProgram Program();
void TapSignalHandler(Signal signal);
// Whether the server link took it.
bool SendTapEmd(EmdEvent event, EmdSubEvent sub_event, ByteView payload);

}  // namespace paging
