// Requests about the system as a whole: subscriptions, the clock, call blocking, its size and its sensors.
#include <ctime>

#include "lib/platform/attribute.h"
#include "lib/platform/clock.h"
#include "lib/qsf/spawn.h"
#include "lib/qsf/system.h"
#include "lib/qsf/text.h"
#include "proto/signal/iwu_control.h"
#include "proto/signal/system_option.h"
#include "server/admin/options/requests.h"
#include "server/admin/scm/scm.h"
#include "server/db/db.h"

namespace admin {
namespace {

constexpr char kSensors[] = "/sys/devices/platform/e0000000.immr/e0003000.i2c/i2c-0/";

bool calls_blocked = false;

std::optional<int> BcdToByte(uint8_t byte) {
  if (byte >> 4 > 9 || (byte & 0x0F) > 9) return std::nullopt;
  return (byte >> 4) * 10 + (byte & 0x0F);
}

struct Date {
  int year, century, day, month, hour, minute, second;
};

// It stops at the first byte that is missing or not BCD.
bool ReadDate(wire::Reader& in, Date& date) {
  for (int* field :
       {&date.year, &date.century, &date.day, &date.month, &date.hour, &date.minute, &date.second}) {
    const std::optional<int> value = BcdToByte(in.u8());
    if (!value || !in.ok()) return false;
    *field = *value;
  }
  return true;
}

bool SetClock(const Date& date) {
  tm local{.tm_sec = date.second,
           .tm_min = date.minute,
           .tm_hour = date.hour,
           .tm_mday = date.day,
           .tm_mon = date.month - 1,
           .tm_year = date.century * 100 + date.year - 1900,
           .tm_isdst = -1};
  const time_t seconds = mktime(&local);
  if (seconds < 0) return false;
  if (!platform::SetWallClock(std::chrono::seconds{seconds})) {
    LogMessage(kLogWarning, "Error setting time [%m]");
    return false;
  }
  ConfigSetBool("network.ntp.enable", false);
  SpawnCmd("/sbin/hwclock", {"-w"});
  return true;
}

// In thousandths of a degree; -1 when unknown.
int32_t ReadBoardTemperature() {
  const std::string path = std::string{kSensors} + "0-0048/hwmon/hwmon0/temp1_input";
  const std::optional<std::string> text = platform::ReadAttribute(path);
  if (!text) LogMessage(kLogCritical, "'%s' not found!!", path.c_str());
  return ParseNumber<int32_t>(Trim(text.value_or(""))).value_or(-1);
}

// The states of the two supplies on one I/O expander. All inputs high means that none is fitted.
Octets<2> ReadPowerSupplyStates(const char* expander, int first_number, Octets<2> when_absent) {
  constexpr unsigned kAllHigh = 0x0F;
  const std::optional<std::string> text = platform::ReadAttribute(Format("%s%s/input", kSensors, expander));
  if (!text) return when_absent;
  const std::string_view word = Trim(*text);
  const auto number = ParseNumber<unsigned>(word.substr(word.starts_with("0x") ? 2 : 0), 16);
  if (!number) return {kUnset, kUnset};
  const unsigned inputs = *number & kAllHigh;
  LogMessage(kLogDebug, "Power supply %d & %d : %x ", first_number, first_number + 1, inputs);
  return inputs == kAllHigh
             ? when_absent
             : Octets<2>{static_cast<uint8_t>(inputs >> 1 & 1), static_cast<uint8_t>(inputs & 1)};
}

}  // namespace

void SubscriptionAllowedWriteReq(Request request) {
  if (request.payload.empty()) return LogMalformedEmd(request);
  const uint8_t letter = request.payload[0];
  ConfigSetInt(kSubscriptionAllowedKey, letter == 'W'   ? kSubscriptionWildcard
                                        : letter == 'A' ? kSubscriptionAllowed
                                                        : kSubscriptionDenied);
}

void SubscriptionAllowedReadReq(Request request) {
  const int mode = ConfigGetInt(kSubscriptionAllowedKey, kSubscriptionWildcard);
  AnswerByte(request, mode == kSubscriptionWildcard ? 'W' : mode == kSubscriptionAllowed ? 'A' : 'D');
}

void DateAndTimeReadReq(Request request) {
  Answer(request, wire::Writer{}.text(FormatLocalTime("%Y-%m-%d %T", GetTime())));
}

void DateAndTimeWriteReq(Request request) {
  wire::Reader in{request.payload};
  Date date{};
  const bool valid = ReadDate(in, date);
  const std::string text =
      Format("SystemOption DateAndTimeWriteReq new values: Date %d%02d-%02d-%02d time %02d:%02d:%02d ",
             date.century, date.year, date.month, date.day, date.hour, date.minute, date.second);
  WriteRestartReasonToFile(text, RestartKind::kNote);
  LogMessage(kLogInfo, "%s", text.c_str());
  AnswerByte(request, valid && SetClock(date) ? 0 : 1);
  SendSignal(ToShelf(kMasterShelf, NewSignal()), MR_MANAGE_PROCESS_ID, SYSTEM_OPTION_PRIMITIVE,
             SYSTEM_TIME_SET_ind);
}

void SioPasswordWriteReq(Request request) {
  wire::Reader in{request.payload};
  const std::string_view password = in.text().substr(0, kMaxSioPasswordLength);
  const std::string_view repeated = in.text().substr(0, kMaxSioPasswordLength);
  const std::string_view current = in.text().substr(0, kMaxSioPasswordLength);
  const bool accepted = in.ok() && password == repeated && current == system_option_settings().sio_password &&
                        ConfigSetString(kSioPasswordKey, password);
  AnswerByte(request, accepted);
  if (!accepted) return;
  system_option_settings().sio_password = password;
  SendSioPasswordChangedInd();
}

void SendSioPasswordChangedInd() {
  SendSignal(NewSignal(), APP_EMD_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_SIO_PASSWORD_CHANGED);
}

void BlockCallsRWReq(Request request) {
  if (request.payload.size() == 1)
    SendBlockCallsToIwu(request.payload[0] <= 1 ? request.payload[0] : calls_blocked);
  AnswerByte(request, calls_blocked);
}

void SendBlockCallsToIwu(bool block_calls) {
  auto request = ToShelf(kMasterShelf, NewSignal<IwuBlockCallsReq>());
  request->blocked = calls_blocked = block_calls;
  SendSignal(std::move(request), IWU_PROCESS_ID);
}

void SystemSizeReadReq(Request request) {
  Answer(
      request,
      wire::Writer{}.u8(GetActualNumberOfShelfs()).le16(db_get_highest_UserId()).le16(db_get_highest_PPID()));
}

// The board has one supply of its own, which counts as the first.
void HardwareStatusReq(Request request) {
  Answer(request, wire::Writer{}
                      .u8(GetMyShelfNo())
                      .le32(ReadBoardTemperature())
                      .bytes(ReadPowerSupplyStates("0-0020", 1, {1, 0}))
                      .bytes(ReadPowerSupplyStates("0-0021", 3, {0, 0})));
}

}  // namespace admin
