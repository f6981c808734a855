#include "server/sipcall/resources/download.h"

#include "lib/qsf/file.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"

namespace mr {
namespace {

void LogOutput(const std::string& path) {
  const std::string output = ReadFile(path).value_or("");
  for (const std::string_view line : Split(Trim(output), '\n'))
    LogMessage(kLogInfo, "File download: %s", std::string{line}.c_str());
  RemoveFile(path);
}

}  // namespace

std::unique_ptr<Download> StartMRFileDownload(const SockAddr& from, const std::string& remote_name,
                                              const std::string& local_name, std::chrono::seconds delay,
                                              std::function<void(bool)> on_end) {
  auto download = std::make_unique<Download>();
  auto start = [=, &client = download->client] {
    const std::string host = q_sockaddr_to_str_no_port(from);
    const std::string output_path = local_name + ".output";
    auto on_exit = [=](int status) {
      LogOutput(output_path);
      on_end(status == 0);
    };
    if (host.empty()) {
      LogMessage(kLogError, "%s - Invalid Address", "StartMRFileDownload");
    } else {
      client = ChildProcess::Start("/usr/bin/tftp", {"-g", "-r", remote_name, "-l", local_name, host},
                                   on_exit, {.output_path = output_path});
    }
    if (!client.running()) on_end(false);
  };
  download->delay = NewTimeout(std::move(start), std::max<std::chrono::milliseconds>(delay, 1ms));
  return download;
}

}  // namespace mr
