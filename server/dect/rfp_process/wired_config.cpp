#include "server/dect/rfp_process/wired_config.h"

#include <map>

#include "lib/qsf/file.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/signal/rfp_process.h"

namespace dect {
namespace {

constexpr char kDirectory[] = "/bp_data/db";
constexpr char kPath[] = "/bp_data/db/wired_rfps.dat";  // one WiredRfpConfig after the other

using Configs = std::map<RfpNo, WiredRfpConfig>;
Configs configs;

bool Save(const Configs& all) {
  wire::Writer out;
  for (const auto& [rfp, config] : all) out.record(config);
  if (MakeDirectories(kDirectory) && ReplaceFile(kPath, wire::AsText(out.view()))) return true;
  LogMessage(kLogError, "Cannot write %s: %m", kPath);
  return false;
}

bool IsWired(RfpNo rfp, const char* request) {
  if (rfp >= kWiredRfpCount) LogMessage(kLogError, "%s RFPNo to large (%d)", request, rfp);
  return rfp < kWiredRfpCount;
}

// RFP management finds its EMD client by the originator.
template <SignalLayout Cfm>
SignalOf<Cfm> NewConfirmation(const SignalHeader& request) {
  auto cfm = NewSignal<Cfm>();
  cfm->header.OrgSrcProcessId = request.OrgSrcProcessId;
  cfm->header.OrgSrcShelfNo = request.OrgSrcShelfNo;
  cfm->header.OrgSrcCardType = request.OrgSrcCardType;
  cfm->header.OrgSrcCardNo = request.OrgSrcCardNo;
  cfm->header.OrgSrcPortNumber = request.OrgSrcPortNumber;
  return cfm;
}

}  // namespace

void LoadWiredRfpConfigs() {
  configs.clear();
  const std::string content = ReadFile(kPath).value_or("");
  for (wire::Reader in{wire::AsBytes(content)}; in.remaining() >= sizeof(WiredRfpConfig);) {
    const auto config = in.record<WiredRfpConfig>();
    configs[config.rfp] = config;
  }
}

void OnWriteWiredRfpConfigReq(const Signal& signal) {
  const auto* request = signal.As<WriteWiredRfpConfigReq>();
  if (!request || !IsWired(request->config.rfp, "WriteWiredRfpConfigReq")) return;
  Configs changed = configs;
  changed[request->config.rfp] = request->config;
  const bool saved = Save(changed);
  if (saved) configs = std::move(changed);

  auto cfm = NewConfirmation<WriteWiredRfpConfigCfm>(request->header);
  cfm->rfp = request->config.rfp;
  cfm->result = !saved;
  SendSignal(std::move(cfm), RFP_MANAGEMENT_PROCESS_ID);
}

void OnReadWiredRfpConfigReq(const Signal& signal) {
  const auto* request = signal.As<ReadWiredRfpConfigReq>();
  if (!request || !IsWired(request->rfp, "ReadWiredRfpConfigReq")) return;
  const auto found = configs.find(request->rfp);
  const WiredRfpConfig stored = found == configs.end() ? WiredRfpConfig{} : found->second;

  auto cfm = NewConfirmation<ReadWiredRfpConfigCfm>(request->header);
  cfm->config.rfp = request->rfp;
  cfm->config.setting = stored.setting;
  cfm->config.description =
      stored.description.empty() ? Format("RFP number %d", request->rfp.value()) : stored.description.str();
  cfm->type = request->type;
  SendSignal(std::move(cfm), request->header.SrcProcessId);
}

std::optional<uint8_t> WiredRfpSetting(RfpNo rfp) {
  const auto found = configs.find(rfp);
  return found == configs.end() ? std::nullopt : std::optional{found->second.setting};
}

}  // namespace dect
