// Fetching a file from a media resource by TFTP.
#pragma once

#include "lib/qsf/spawn.h"
#include "lib/qsf/timer.h"
#include "lib/qsockaddr/sockaddr.h"

namespace mr {

struct Download {
  Timer delay;
  ChildProcess client;
};

// `on_end` runs exactly once, from the loop, unless the handle is dropped first. It may drop the handle.
[[nodiscard]] std::unique_ptr<Download> StartMRFileDownload(const SockAddr& from,
                                                            const std::string& remote_name,
                                                            const std::string& local_name,
                                                            std::chrono::seconds delay,
                                                            std::function<void(bool success)> on_end);

}  // namespace mr
