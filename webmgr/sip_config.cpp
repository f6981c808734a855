// The SIP page: the system-wide sip.* keys, read and written one key after the other through the EMD
// service, and shown in one answer.
#include <array>
#include <cstdio>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "webmgr/command_kit.h"
#include "webmgr/commands.h"

namespace webmgr {
namespace {

constexpr uint8_t kSipKeyWrite_req = 0x20, kSipKeyWrite_cfm = 0x21;
constexpr uint8_t kSipKeyRead_req = 0x22, kSipKeyRead_cfm = 0x23;

constexpr std::string_view kSipKeys[] = {"sip.localport",
                                         "sip.defaultdomain",
                                         "sip.maxforwards",
                                         "sip.onholdtone",
                                         "sip.pound_dials_overlap",
                                         "sip.registration_expire",
                                         "sip.send_to_current_registrar",
                                         "sip.separate_endpoint_ports",
                                         "sip.showstatustext",
                                         "sip.tos",
                                         "sip.callwaiting",
                                         "sip.auth.username",
                                         "sip.auth.password",
                                         "sip.dtmf.duration",
                                         "sip.dtmf.info",
                                         "sip.dtmf.rtp",
                                         "sip.dtmf.rtp_payload_type",
                                         "sip.media.codecs",
                                         "sip.media.port",
                                         "sip.media.ptime",
                                         "sip.media.tos",
                                         "sip.mwi.enable",
                                         "sip.mwi.expire",
                                         "sip.mwi.subscribe",
                                         "sip.proxy.domain",
                                         "sip.proxy.domain2",
                                         "sip.proxy.domain3",
                                         "sip.proxy.domain4",
                                         "sip.proxy.priority",
                                         "sip.proxy.priority2",
                                         "sip.proxy.priority3",
                                         "sip.proxy.priority4",
                                         "sip.proxy.weight",
                                         "sip.proxy.weight2",
                                         "sip.proxy.weight3",
                                         "sip.proxy.weight4",
                                         "sip.transport",
                                         "sip.dnsmethod",
                                         "sip.client_transaction_timeout",
                                         "sip.gruu",
                                         "sip.use_sips_uri",
                                         "sip.tls_allow_insecure",
                                         "sip.auth.realm",
                                         "sip.media.sdp_answer_with_preferred",
                                         "sip.media.sdp_answer_single",
                                         "sip.media.sdp_ignore_version",
                                         "sip.media.srtp.enable",
                                         "sip.media.srtp.required",
                                         "sip.media.srtp.lifetime",
                                         "sip.media.srtp.mki",
                                         "sip.vlan_cos",
                                         "sip.media.vlan_cos",
                                         "sip.tcp_contact_ephemeral_port",
                                         "sip.media.ice.enable",
                                         "sip.media.turn.enable",
                                         "sip.media.turn.server",
                                         "sip.media.turn.username",
                                         "sip.media.turn.password",
                                         "sip.dect_detach_action",
                                         "sip.music_on_hold",
                                         "sip.music_on_hold_file",
                                         "sip.nat_keepalive",
                                         "sip.nat_keepalive_interval",
                                         "sip.registration_max_pending",
                                         "sip.blacklist_timeout",
                                         "sip.allow_auto_offhook",
                                         "sip.hold_before_refer"};
constexpr size_t N_SIP_SETTINGS = std::size(kSipKeys);
static_assert(N_SIP_SETTINGS == 67);

bool IsPassword(std::string_view key) {
  return key == "sip.auth.password" || key == "sip.media.turn.password";
}

struct SipKeyRecord {
  int sent = 0;
  int status = 0;  // 0 answered; a write's status byte; -1 when another message came while it was current
  std::string value;
};

struct SipWalk {
  std::array<SipKeyRecord, N_SIP_SETTINGS> keys;
  size_t index = 0;
  bool write = false;
};

SipWalk& Walk() {
  static SipWalk walk;
  return walk;
}

std::string JsonName(std::string_view key) {
  std::string name{key};
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

// Sends the current key, or the first after it that can be sent; the send's result, or -1 when none could.
int SendCurrentKey() {
  SipWalk& walk = Walk();
  for (; walk.index < N_SIP_SETTINGS; ++walk.index) {
    SipKeyRecord& record = walk.keys[walk.index];
    const std::string_view key = kSipKeys[walk.index];
    wire::Writer out;
    out.text(key);
    if (walk.write) {
      const std::string& value = Param(walk.index + 1);
      // An empty password is not written: the page no longer gets the one that is set.
      if (IsPassword(key) && value.empty()) {
        record = SipKeyRecord{1, 0, ""};
        continue;
      }
      out.text(value);
    } else {
      record.value.clear();
    }
    record.sent =
        static_cast<int>(SendEmd(kSipEvent, walk.write ? kSipKeyWrite_req : kSipKeyRead_req, out.view()));
    record.status = 0;
    if (record.sent > 0) return record.sent;
  }
  return -1;
}

int Advance() {
  SipWalk& walk = Walk();
  ++walk.index;
  if (walk.index >= N_SIP_SETTINGS) return CGI_CFM_DONE;
  return SendCurrentKey() > 0 ? CGI_CFM_MORE : CGI_CFM_NOT_MINE;
}

std::string ReadAnswer() {
  std::string answer = "{\"error\": \"none\"";
  for (size_t i = 0; i < N_SIP_SETTINGS; ++i) {
    const SipKeyRecord& record = Walk().keys[i];
    const std::string name = JsonName(kSipKeys[i]);
    if (record.sent < 1 || record.status != 0) {
      answer += Format(", \"%s\":\"error\"", name.c_str());
    } else {
      answer += Format(", \"%s\":\"%s\"", name.c_str(), IsPassword(kSipKeys[i]) ? "" : record.value.c_str());
    }
  }
  return answer + "}";
}

// "none" only when every key was written.
std::string WriteAnswer() {
  for (size_t i = 0; i < N_SIP_SETTINGS; ++i) {
    const SipKeyRecord& record = Walk().keys[i];
    if (record.sent < 1 || record.status != 0) {
      LogMessage(kLogError, "%s - %s not written (%d)", "SetSipConfigCfm", kSipKeys[i].data(), record.status);
      return Format("{\"error\": \"error_setting_sip_config: %s\"}\n", kSipKeys[i].data());
    }
  }
  return "{\"error\": \"none\"}\n";
}

int StartWalk(bool write) {
  SipWalk& walk = Walk();
  walk = SipWalk{};
  walk.write = write;
  return SendCurrentKey() > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

}  // namespace

int GetSipConfigReq() { return StartWalk(false); }

int GetSipConfigCfm(const EmdFrame& message) {
  SipWalk& walk = Walk();
  if (walk.index >= N_SIP_SETTINGS) return CGI_CFM_NOT_MINE;
  SipKeyRecord& record = walk.keys[walk.index];
  const Payload p{message.payload};
  size_t at = 1;  // behind the status byte
  if (!Is(message, kSipEvent, kSipKeyRead_cfm) || p.text(at, 50) != kSipKeys[walk.index]) {
    record.status = -1;
    return CGI_CFM_NOT_MINE;
  }
  record.value = p.text(at, 151);
  record.status = 0;
  const int result = Advance();
  if (result != CGI_CFM_DONE) return result;
  State().cgi.output = ReadAnswer();
  return CGI_CFM_DONE;
}

int SetSipConfigReq() {
  if (ParamCount() - 1 != N_SIP_SETTINGS) {
    std::printf("Assert %s in File: %s Line: %d\n", "(cgi.CgiReq.nparams - 1) == N_SIP_SETTINGS", "sip", 1);
    return CGI_REQ_BAD_ARGUMENT;
  }
  return StartWalk(true);
}

int SetSipConfigCfm(const EmdFrame& message) {
  SipWalk& walk = Walk();
  if (walk.index >= N_SIP_SETTINGS) return CGI_CFM_NOT_MINE;
  if (!Is(message, kSipEvent, kSipKeyWrite_cfm)) {
    walk.keys[walk.index].status = -1;
    return CGI_CFM_NOT_MINE;
  }
  walk.keys[walk.index].status = Payload{message.payload}.u8(0);
  const int result = Advance();
  if (result != CGI_CFM_DONE) return result;
  State().cgi.output = WriteAnswer();
  return CGI_CFM_DONE;
}

}  // namespace webmgr
