// The requests that no process of the server serves: they read and write configuration keys, which the
// server and the report generator follow.
#include <span>

#include "host/services/emdd/emdd.h"
#include "lib/qsf/config.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/text.h"
#include "proto/emd/settings.h"

namespace emdd {
namespace {

constexpr uint8_t kDone = 0;
constexpr uint8_t kFailed = 1;
constexpr uint8_t kNotSet = 0xFF;  // an hour or a minute

// What the report generator needs of the e-mail configuration, and what no other client is shown.
constexpr char kSmtpPasswordKey[] = "installation.email.smtp_password";

struct TextKey {
  std::string_view key;
  std::string_view fallback;
};

// clang-format off
constexpr TextKey kCompanyKeys[] = {
    {"installation.company.name",         "Company name"},
    {"installation.company.address",      "Address"},
    {"installation.company.zip",          ""},
    {"installation.company.city",         ""},
    {"installation.company.state",        ""},
    {"installation.company.country",      ""},
    {"installation.company.contact",      ""},
    {"installation.company.direct_phone", ""},
    {"installation.company.direct_email", ""},
    {"installation.company.phone",        ""},
    {"installation.company.fax",          ""},
};

constexpr TextKey kEmailKeys[] = {
    {"installation.email.smtp_address",  ""},
    {"installation.email.smtp_user",     ""},
    {"installation.email.reply_address", ""},
    {"installation.email.recipient",     ""},
    {"installation.email.cc1",           ""},
    {"installation.email.cc2",           ""},
    {"installation.email.cc3",           ""},
};
// clang-format on

constexpr char kMailTimingKey[] = "installation.email.mail_timing";
constexpr char kSmtpPortKey[] = "installation.email.smtp_port";
constexpr uint16_t kDefaultSmtpPort = 25;

void AnswerStatus(const EmdMessage& request, EmdSubEvent sub_event, bool written) {
  Answer(request, sub_event, wire::Writer{}.u8(written ? kDone : kFailed).view());
}

void WriteTexts(wire::Writer& out, std::span<const TextKey> keys) {
  for (const TextKey& each : keys) out.text(ConfigGetString(each.key, each.fallback));
}

// The texts that the request holds are written; one that it lacks stays as it is.
bool SetTexts(wire::Reader& in, std::span<const TextKey> keys) {
  bool written = true;
  for (const TextKey& each : keys) {
    const std::string_view text = in.text();
    if (!in.ok()) break;
    written = ConfigSetString(each.key, text) && written;
  }
  return written;
}

bool IsSecret(std::string_view key) {
  return key.find("password") != std::string_view::npos || key.find("passwd") != std::string_view::npos;
}

// --- InstallationInfoEvent

void ReadCompany(const EmdMessage& request) {
  wire::Writer out;
  WriteTexts(out, kCompanyKeys);
  Answer(request, COMPANY_INFO_CFM, out.view());
}

void WriteCompany(const EmdMessage& request) {
  wire::Reader in{request.payload};
  AnswerStatus(request, COMPANY_INFO_WRITE_CFM, SetTexts(in, kCompanyKeys));
}

void ReadEmail(const EmdMessage& request) {
  wire::Writer out;
  out.u8(ConfigGetInt(kMailTimingKey, 0)).le16(ConfigGetInt(kSmtpPortKey, kDefaultSmtpPort));
  WriteTexts(out, kEmailKeys);
  if (request.origin.process == FILE_GEN_PROCESS_ID) out.text(ConfigGetString(kSmtpPasswordKey, "none"));
  Answer(request, EMAIL_INFO_CFM, out.view());
}

void WriteEmail(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const uint8_t timing = in.u8();
  const uint16_t port = in.le16();
  if (!in.ok()) return LogMalformedEmd(request);
  const bool written = ConfigSetInt(kMailTimingKey, timing) && ConfigSetInt(kSmtpPortKey, port);
  AnswerStatus(request, EMAIL_INFO_WRITE_CFM, SetTexts(in, kEmailKeys) && written);
}

void WriteSmtpPassword(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const std::string_view password = in.text();
  if (!in.ok()) return LogMalformedEmd(request);
  AnswerStatus(request, SMTP_PASSWORD_WRITE_CFM, ConfigSetString(kSmtpPasswordKey, password));
}

// --- SIP_EVENT: one sip.* key at a time. The report generator reads a status before the key; a web client
// knows the key it asked for only by the key that comes back.

void ReadSipKey(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const std::string_view key = in.text();
  if (!in.ok()) return LogMalformedEmd(request);
  const bool allowed = key.starts_with("sip.");
  wire::Writer out;
  out.u8(allowed ? kDone : kFailed);
  out.text(key).text(allowed ? ConfigGetString(key) : "");
  Answer(request, SIP_KEY_READ_CFM, out.view());
}

void WriteSipKey(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const std::string_view key = in.text();
  const std::string_view value = in.text();
  if (!in.ok()) return LogMalformedEmd(request);
  AnswerStatus(request, SIP_KEY_WRITE_CFM, key.starts_with("sip.") && ConfigSetString(key, value));
}

// --- AdminOptionsEvent: any key, and the remote log dispatch

void ReadAnyKey(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const std::string_view key = in.text();
  if (!in.ok()) return LogMalformedEmd(request);
  const std::optional<std::string> value = ConfigGet(key);
  // A password is written here, but never shown.
  Answer(request, ANY_KEY_READ_CFM,
         wire::Writer{}.u8(value ? 1 : 0).text(value && !IsSecret(key) ? *value : "").view());
}

void WriteAnyKey(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const std::string_view key = in.text();
  const std::string_view value = in.text();
  if (!in.ok() || key.empty()) return LogMalformedEmd(request);
  AnswerStatus(request, ANY_KEY_WRITE_CFM, ConfigSetString(key, value));
}

constexpr char kLogDispatchKey[] = "eng.logdispatch";
constexpr char kLogDispatchSettingKey[] = "eng.logdispatch.setting";

void ReadLogDispatch(const EmdMessage& request) {
  const std::optional<std::string> text = ConfigGet(kLogDispatchKey);
  wire::Writer out;
  out.u8(text ? 1 : 0)
      .fixed_text(text ? std::string_view{*text}.substr(0, kLogDispatchTextSize - 1) : "",
                  kLogDispatchTextSize);
  Answer(request, LOG_DISPATCH_READ_CFM, out.view());
}

void WriteLogDispatch(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const uint8_t setting = in.u8();
  const std::string_view text = in.fixed_text(kLogDispatchTextSize);
  if (!in.ok()) return LogMalformedEmd(request);
  AnswerStatus(request, LOG_DISPATCH_WRITE_CFM,
               ConfigSetInt(kLogDispatchSettingKey, setting) && ConfigSetString(kLogDispatchKey, text));
}

// --- SystemOptionsEvent: time servers, language, UPnP and provisioning

constexpr size_t kNtpTextSize = 128;  // for the read; the answer to a write has room for 100
constexpr size_t kNtpWrittenTextSize = 100;

void AnswerNtp(const EmdMessage& request, size_t text_size) {
  const auto text = [&](std::string_view key) { return ConfigGetString(key).substr(0, text_size - 1); };
  wire::Writer out;
  out.u8(kDone).u8(ConfigGetBool("network.ntp.enable", false)).u8(ConfigGetInt("network.ntp.timezone", 0));
  out.text(text("network.ntp")).text(text("network.timezone"));
  Answer(request, NTP_CFM, out.view());
}

void ReadNtp(const EmdMessage& request) { AnswerNtp(request, kNtpTextSize); }

void WriteNtp(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const uint8_t enabled = in.u8();
  const uint8_t timezone = in.u8();
  const std::string_view server = in.text();
  const std::string_view posix = in.text();
  if (!in.ok()) return LogMalformedEmd(request);
  bool written = ConfigSetBool("network.ntp.enable", enabled != 0);
  if (enabled) {
    written = ConfigSetInt("network.ntp.timezone", timezone) && ConfigSetString("network.ntp", server) &&
              ConfigSetString("network.timezone", posix) && written;
  }
  if (!written) return Answer(request, NTP_CFM, wire::Writer{}.u8(kFailed).view());
  AnswerNtp(request, kNtpWrittenTextSize);
}

constexpr size_t kLanguageCodeSize = 2;

void AnswerLanguage(const EmdMessage& request, bool ok) {
  const std::string code = ConfigGetString("language", "en");
  wire::Writer out;
  out.u8(ok ? kDone : kFailed)
      .fixed_text(std::string_view{code}.substr(0, kLanguageCodeSize), kLanguageCodeSize);
  Answer(request, LANGUAGE_CFM, out.view());
}

void ReadLanguage(const EmdMessage& request) { AnswerLanguage(request, true); }

void WriteLanguage(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const std::string_view code = in.fixed_text(kLanguageCodeSize);
  if (!in.ok()) return LogMalformedEmd(request);
  AnswerLanguage(request, code.size() == kLanguageCodeSize && ConfigSetString("language", code));
}

void ReadUpnp(const EmdMessage& request) {
  Answer(request, UPNP_READ_CFM,
         wire::Writer{}
             .u8(ConfigGetBool("upnp.enable", false))
             .u8(ConfigGetBool("upnp.broadcast", false))
             .view());
}

// Not answered.
void WriteUpnp(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const uint8_t enable = in.u8();
  const uint8_t broadcast = in.u8();
  if (!in.ok()) return LogMalformedEmd(request);
  ConfigSetBool("upnp.enable", enable != 0);
  ConfigSetBool("upnp.broadcast", broadcast != 0);
}

constexpr std::string_view kProvisioningMethods[] = {"", "dhcp", "static"};
constexpr std::string_view kProvisioningActions[] = {"", "update", "reboot"};
constexpr size_t kProvisioningTextSize = 200;

uint8_t IndexOf(std::span<const std::string_view> choices, std::string_view text) {
  for (size_t i = 0; i < choices.size(); ++i) {
    if (choices[i] == text) return i;
  }
  return 0;
}

void ReadProvisioning(const EmdMessage& request) {
  const auto text = [](std::string_view key) {
    return ConfigGetString(key).substr(0, kProvisioningTextSize - 1);
  };
  wire::Writer out;
  out.u8(kDone).u8(IndexOf(kProvisioningMethods, ConfigGetString("provisioning.method")));
  out.le16(ConfigGetInt("provisioning.interval", 0));
  out.u8(ConfigGetInt("provisioning.hour", kNotSet)).u8(ConfigGetInt("provisioning.minute", kNotSet));
  out.u8(IndexOf(kProvisioningActions, ConfigGetString("provisioning.action")));
  out.u8(ConfigGetInt("provisioning.import", 0));
  out.text(text("provisioning.url")).text(text("provisioning.firmware"));
  Answer(request, PROVISIONING_READ_CFM, out.view());
}

std::string_view Choice(std::span<const std::string_view> choices, uint8_t index) {
  return index < choices.size() ? choices[index] : choices.front();
}

void WriteProvisioning(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const uint8_t method = in.u8();
  const uint16_t interval = in.le16();
  const uint8_t hour = in.u8();
  const uint8_t minute = in.u8();
  const uint8_t action = in.u8();
  const uint8_t import = in.u8();
  const std::string_view url = in.text();
  const std::string_view firmware = in.text();
  if (!in.ok()) return LogMalformedEmd(request);
  const bool written =
      ConfigSetString("provisioning.method", Choice(kProvisioningMethods, method)) &&
      ConfigSetInt("provisioning.interval", interval) && ConfigSetInt("provisioning.hour", hour) &&
      ConfigSetInt("provisioning.minute", minute) &&
      ConfigSetString("provisioning.action", Choice(kProvisioningActions, action)) &&
      ConfigSetInt("provisioning.import", import) && ConfigSetString("provisioning.url", url) &&
      ConfigSetString("provisioning.firmware", firmware);
  AnswerStatus(request, PROVISIONING_WRITE_CFM, written);
}

struct Served {
  EmdEvent event;
  EmdSubEvent sub_event;
  void (*serve)(const EmdMessage&);
};

// clang-format off
constexpr Served kServed[] = {
    {InstallationInfoEvent, COMPANY_INFO_READ_REQ,   ReadCompany},
    {InstallationInfoEvent, COMPANY_INFO_WRITE_REQ,  WriteCompany},
    {InstallationInfoEvent, EMAIL_INFO_READ_REQ,     ReadEmail},
    {InstallationInfoEvent, EMAIL_INFO_WRITE_REQ,    WriteEmail},
    {InstallationInfoEvent, SMTP_PASSWORD_WRITE_REQ, WriteSmtpPassword},
    {SIP_EVENT,             SIP_KEY_READ_REQ,        ReadSipKey},
    {SIP_EVENT,             SIP_KEY_WRITE_REQ,       WriteSipKey},
    {AdminOptionsEvent,     ANY_KEY_READ_REQ,        ReadAnyKey},
    {AdminOptionsEvent,     ANY_KEY_WRITE_REQ,       WriteAnyKey},
    {AdminOptionsEvent,     LOG_DISPATCH_READ_REQ,   ReadLogDispatch},
    {AdminOptionsEvent,     LOG_DISPATCH_WRITE_REQ,  WriteLogDispatch},
    {SystemOptionsEvent,    NTP_READ_REQ,            ReadNtp},
    {SystemOptionsEvent,    NTP_WRITE_REQ,           WriteNtp},
    {SystemOptionsEvent,    LANGUAGE_READ_REQ,       ReadLanguage},
    {SystemOptionsEvent,    LANGUAGE_WRITE_REQ,      WriteLanguage},
    {SystemOptionsEvent,    UPNP_READ_REQ,           ReadUpnp},
    {SystemOptionsEvent,    UPNP_WRITE_REQ,          WriteUpnp},
    {SystemOptionsEvent,    PROVISIONING_READ_REQ,   ReadProvisioning},
    {SystemOptionsEvent,    PROVISIONING_WRITE_REQ,  WriteProvisioning},
};
// clang-format on

}  // namespace

bool ServeSettingRequest(const EmdMessage& request) {
  for (const Served& row : kServed) {
    if (row.event != request.event || row.sub_event != request.sub_event) continue;
    row.serve(request);
    return true;
  }
  return false;
}

void ResetInstallationInfo() {
  for (const auto keys : {std::span<const TextKey>{kCompanyKeys}, std::span<const TextKey>{kEmailKeys}}) {
    for (const TextKey& each : keys) ConfigUnset(each.key);
  }
  for (const char* key : {kMailTimingKey, kSmtpPortKey, kSmtpPasswordKey}) ConfigUnset(key);
}

}  // namespace emdd
