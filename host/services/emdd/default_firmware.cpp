// The firmware that the automatic updates keep the base stations at: a client imports the uploaded image and
// its version file, deletes it, or reads its version. The IP base stations' link server keeps one firmware,
// the RFP management one for each generation of the wired base stations.
#include <map>

#include "host/services/emdd/emdd.h"
#include "lib/qsf/file.h"
#include "lib/qsf/qsf.h"
#include "proto/emd/admin_options.h"
#include "proto/signal/ip_rfp.h"
#include "proto/signal/wired_rfp.h"

namespace emdd {
namespace {

// The kinds of firmware, by the request's byte: the IP base stations', then those of the generations 4 to 6.
struct Kind {
  uint8_t code;
  const char* name;  // of its files
  int32_t device;    // of the RFP management; -1 for the IP base stations
};

constexpr Kind kKinds[] = {
    {0, "firmware_rfp", -1},
    {4, "firmware_bsg4", 0},
    {5, "firmware_bsg5", 1},
    {6, "firmware_bsg6", 2},
};

constexpr char kUploadFolder[] =
    "/tmp/boa/upload/";  // where the client leaves the image and the version file
constexpr char kLoadedFolder[] = "/data1/autoupdate/";  // where the automatic updates keep them
constexpr uint8_t kFailed = 2;
constexpr size_t kVersionTextSize = 64;
constexpr uint32_t kFirstContext = 0x80000000;  // apart from those of the IP base-station requests

struct Pending {
  EmdOrigin client;
  EmdSubEvent answer;
  Timer expiry;
};

struct Imports {
  std::map<uint32_t, Pending> pending;
  uint32_t next_context = kFirstContext;
} imports;

const Kind* KindOf(uint8_t code) {
  for (const Kind& kind : kKinds) {
    if (kind.code == code) return &kind;
  }
  return nullptr;
}

void AnswerResult(const EmdOrigin& client, EmdSubEvent answer, uint8_t result) {
  Deliver({AdminOptionsEvent, answer, wire::Writer{}.u8(result).view(), client});
}

uint32_t Keep(const EmdMessage& request) {
  const uint32_t context = imports.next_context++;
  imports.pending[context] = {request.origin, static_cast<EmdSubEvent>(request.sub_event + 1),
                              NewTimeout(
                                  [context] {
                                    const auto node = imports.pending.extract(context);
                                    if (node)
                                      AnswerResult(node.mapped().client, node.mapped().answer, kFailed);
                                  },
                                  60s)};
  return context;
}

void Import(const EmdMessage& request, const Kind& kind) {
  const std::string image = kUploadFolder + std::string{kind.name} + ".bin";
  const std::string version = kUploadFolder + std::string{kind.name} + ".ver";
  if (kind.device < 0) {
    auto ask = NewSignal<IpRfpFirmwareImportReq>();
    ask->requester = {.context = Keep(request), .answer_to = APP_EMD_PROCESS_ID};
    ask->image_file = image;
    ask->version_file = version;
    return SendSignal(std::move(ask), BIP_PROCESS_ID);
  }
  auto ask = NewSignal<RfpFirmwareImportReq>();
  ask->requester = {.context = Keep(request), .answer_to = APP_EMD_PROCESS_ID, .device = kind.device};
  ask->image_file = image;
  ask->version_file = version;
  SendSignal(std::move(ask), RFP_MANAGEMENT_PROCESS_ID);
}

void Delete(const EmdMessage& request, const Kind& kind) {
  if (kind.device < 0) {
    auto ask = NewSignal<IpRfpRequest>();
    ask->requester = {.context = Keep(request), .answer_to = APP_EMD_PROCESS_ID};
    return SendSignal(std::move(ask), BIP_PROCESS_ID, RFP_MANAGE_PRIMITIVE, IP_RFP_FIRMWARE_DELETE_req);
  }
  auto ask = NewSignal<RfpFirmwareDeleteReq>();
  ask->requester = {.context = Keep(request), .answer_to = APP_EMD_PROCESS_ID, .device = kind.device};
  SendSignal(std::move(ask), RFP_MANAGEMENT_PROCESS_ID);
}

// The version file holds two words: the version and the build.
void Describe(const EmdMessage& request, const Kind& kind) {
  const std::optional<std::string> text = ReadFile(kLoadedFolder + std::string{kind.name} + ".ver");
  std::string_view rest = text ? std::string_view{*text}.substr(0, kVersionTextSize - 1) : "";
  const auto word = [&rest] {
    const size_t start = std::min(rest.find_first_not_of(" \t\r\n"), rest.size());
    rest.remove_prefix(start);
    const std::string_view found = rest.substr(0, std::min(rest.find_first_of(" \t\r\n"), rest.size()));
    rest.remove_prefix(found.size());
    return found.substr(0, kVersionTextSize - 1);
  };
  const std::string_view version = word();
  const std::string_view build = word();
  wire::Writer out;
  out.u8(version.empty() ? kFailed : 0)
      .fixed_text(version, kVersionTextSize)
      .fixed_text(build, kVersionTextSize);
  Answer(request, DEFAULT_FIRMWARE_INFO_CFM, out.view());
}

void Take(uint32_t context, uint32_t result) {
  const auto node = imports.pending.extract(context);
  if (node) AnswerResult(node.mapped().client, node.mapped().answer, result);
}

}  // namespace

bool ServeDefaultFirmwareRequest(const EmdMessage& request) {
  if (request.event != AdminOptionsEvent) return false;
  if (request.sub_event != DEFAULT_FIRMWARE_IMPORT_REQ && request.sub_event != DEFAULT_FIRMWARE_DELETE_REQ &&
      request.sub_event != DEFAULT_FIRMWARE_INFO_REQ)
    return false;
  wire::Reader in{request.payload};
  const Kind* kind = KindOf(in.u8());
  if (!in.ok()) {
    LogMalformedEmd(request);
  } else if (!kind && request.sub_event == DEFAULT_FIRMWARE_INFO_REQ) {
    Answer(request, DEFAULT_FIRMWARE_INFO_CFM, wire::Writer{}.u8(kFailed).fill(2 * kVersionTextSize).view());
  } else if (!kind) {
    Answer(request, request.sub_event + 1, wire::Writer{}.u8(kFailed).view());
  } else if (request.sub_event == DEFAULT_FIRMWARE_IMPORT_REQ) {
    Import(request, *kind);
  } else if (request.sub_event == DEFAULT_FIRMWARE_DELETE_REQ) {
    Delete(request, *kind);
  } else {
    Describe(request, *kind);
  }
  return true;
}

bool OnDefaultFirmwareAnswer(const Signal& signal) {
  if (signal.event() == RFP_MANAGE_PRIMITIVE) {
    const auto* cfm = signal.As<IpRfpResultCfm>();
    if (!cfm || (signal.sub_event() != IP_RFP_FIRMWARE_IMPORT_cfm &&
                 signal.sub_event() != IP_RFP_FIRMWARE_DELETE_cfm))
      return false;
    Take(cfm->requester.context, cfm->result);
    return true;
  }
  const auto* cfm = signal.As<RfpFirmwareCfm>();
  if (!cfm ||
      (signal.sub_event() != RFP_FIRMWARE_IMPORT_cfm && signal.sub_event() != RFP_FIRMWARE_DELETE_cfm))
    return false;
  Take(cfm->context, cfm->result);
  return true;
}

}  // namespace emdd
