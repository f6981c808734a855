#include "server/admin/options/ip_status.h"

#include "lib/qsf/file.h"
#include "proto/signal/system_option.h"
#include "server/admin/scm/scm.h"

namespace admin {
namespace {

constexpr char kOutputPath[] = "/tmp/ip_status";
constexpr size_t kLongestText = 1023;

ChildProcess reader;

void StartReadIpStatusCallback(int exit_status) {
  const bool ok = exit_status == 0;
  LogMessage(kLogDebug, "%s - Succes: %d", __func__, ok);
  const std::string text = ok ? ReadFile(kOutputPath).value_or("") : "";
  RemoveFile(kOutputPath);
  SendIpStatusResult(ok ? kIpStatusRead : kIpStatusFailed, text);
}

}  // namespace

void StartReadIpStatus(const std::string& path, const Arguments& arguments) {
  reader = ChildProcess::Start(path, arguments, StartReadIpStatusCallback, {.output_path = kOutputPath});
  if (!reader.running()) SendIpStatusResult(kIpStatusFailed);
}

void SendIpStatusResult(IpStatus status, std::string_view text) {
  wire::Writer out;
  if (!text.empty()) out.text(text.substr(0, kLongestText));
  auto cfm = ToShelf(kMasterShelf, NewSignal<IpStatusReadCfm>(out.view()));
  cfm->status = status;
  cfm->length = out.size();
  SendSignal(std::move(cfm), SYSTEM_OPTION_PROCESS_ID);
}

}  // namespace admin
