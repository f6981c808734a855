// What the command operations share: their parameters, fixed-position reads of an answer, the JSON objects
// of the answers and the engine of the commands that are one request and one answer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/wire/writer.h"
#include "webmgr/emd_payload.h"
#include "webmgr/webmgr.h"

namespace webmgr {

inline constexpr uint8_t kMsfEventId = 0x21;
inline constexpr uint8_t kCallControlEvent = 0x26;
inline constexpr uint8_t kStatisticEvent = 0x28;
inline constexpr uint8_t kRfpManagementEvent = 0x30;
inline constexpr uint8_t kCommandmodeEvent = 0x31;
inline constexpr uint8_t kInstallationInfoEvent = 0x34;
inline constexpr uint8_t kCardConfigurationEvent = 0x35;
inline constexpr uint8_t kSipEvent = 0x37;

// Parameter i of the request (empty when absent), as text, as a decimal number and as its low byte.
const std::string& Param(size_t i);
int Number(size_t i);
uint8_t Byte(size_t i);
// The first `count` characters of parameter i.
std::string_view ParamCut(size_t i, size_t count);
size_t ParamCount();

bool Is(const EmdFrame& message, uint8_t event, uint8_t sub_event);

// The system's text for errno, as the send that just failed left it.
std::string SystemError();

// Fixed-position reads of a payload: 0 for a byte beyond its end.
class Payload {
 public:
  explicit Payload(ByteView bytes) : bytes_(bytes) {}
  uint8_t u8(size_t at) const { return at < bytes_.size() ? bytes_[at] : 0; }
  int8_t i8(size_t at) const { return static_cast<int8_t>(u8(at)); }
  uint16_t le16(size_t at) const;
  uint32_t le32(size_t at) const;
  // The text at `at` by strEncode; `at` moves behind it.
  std::string text(size_t& at, size_t size, Escape mode = Escape::kLatin1) const;
  std::string text_at(size_t at, size_t size, Escape mode = Escape::kLatin1) const {
    return text(at, size, mode);
  }
  // A text copied as it stands, up to its NUL, `count` bytes at most, stopping before any character that
  // would end or break a JSON string.
  std::string raw(size_t at, size_t count) const;
  size_t size() const { return bytes_.size(); }
  ByteView view() const { return bytes_; }

 private:
  ByteView bytes_;
};

// A JSON answer object that begins with "error" "none"; every value is a string.
class Json {
 public:
  Json() : text_{"{\"error\": \"none\""} {}
  explicit Json(std::string_view error);
  Json& operator()(std::string_view key, std::string_view value);
  Json& operator()(std::string_view key, const std::string& value) {
    return (*this)(key, std::string_view{value});
  }
  Json& operator()(std::string_view key, const char* value) { return (*this)(key, std::string_view{value}); }
  Json& operator()(std::string_view key, long long value);
  Json& operator()(std::string_view key, int value) { return (*this)(key, static_cast<long long>(value)); }
  Json& operator()(std::string_view key, unsigned value) {
    return (*this)(key, static_cast<long long>(value));
  }
  // One character of the server's, escaped like its texts; a NUL is no character.
  Json& operator()(std::string_view key, char value);
  // A member whose value is written as it stands (an array or an object).
  Json& Raw(std::string_view key, std::string_view value);
  std::string str() const { return text_ + "}"; }

 private:
  std::string text_;
};

std::string ErrorText(std::string_view error);  // {"error": "<error>"}

// A command of one request and one answer: its row says what goes out and how the answer reads.
struct SimpleCommand {
  std::string_view name;
  uint8_t event;
  uint8_t sub_event;
  // Fills the payload; false for an invalid parameter. Null: no payload.
  bool (*build)(wire::Writer& out);
  uint8_t answer_event;
  uint8_t answer_sub_event;
  // The answer's text; empty when the message is not the command's answer after all.
  std::string (*answer)(const Payload& p);
  // The answer's exact payload size when it is checked (0: not checked).
  size_t answer_size = 0;
  // The name in the command's own answer to a failed send, {"error": "<name>: <system error text>"}\n;
  // null: the telnet error.
  const char* send_error = nullptr;
};

// The rows, by subject.
std::span<const SimpleCommand> SystemSettingRows();     // system_settings.cpp
std::span<const SimpleCommand> TelephonySettingRows();  // telephony_settings.cpp
std::span<const SimpleCommand> IntegrationRows();       // integration_settings.cpp
std::span<const SimpleCommand> MaintenanceRows();       // maintenance.cpp
std::span<const SimpleCommand> StatisticsRows();        // statistics.cpp
std::span<const SimpleCommand> RfpRows();               // wired_rfps.cpp, ip_rfps.cpp
std::span<const SimpleCommand> IpRfpRows();
std::span<const SimpleCommand> TraceRows();       // trace_console.cpp
std::span<const SimpleCommand> MessageLogRows();  // messaging.cpp
std::span<const SimpleCommand> ConfigKeyRows();   // config_keys.cpp

const SimpleCommand* FindSimpleCommand(std::string_view name);
// The operations of every row of the simple commands.
int SimpleReq();
int SimpleCfm(const EmdFrame& message);

// The answer of a command that sends its request and answers at once: "none", or its own failure answer
// named as `send_error` is.
std::string SendFailure(const char* name);
int AnswerSent(ssize_t sent, const char* failure);

}  // namespace webmgr
