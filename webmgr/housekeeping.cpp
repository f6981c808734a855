// Every 15 minutes: status files that the pages stopped polling are emptied before they grow without end, and
// downloads that nobody fetched go once the web interface has been idle for a whole period.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "lib/qsf/file.h"
#include "webmgr/webmgr.h"

namespace webmgr {
namespace {

using namespace std::chrono_literals;

struct FileLimit {
  const char* path;
  off_t limit;
};

constexpr FileLimit kFileLimits[] = {
    {"/tmp/vxrtrace.tmp", 102400}, {"/tmp/vxrmsf.tmp", 5120},           {"/tmp/vxremail.tmp", 5120},
    {"/tmp/vxrcgi_err.log", 5120}, {"/tmp/vxrhandsetupdate.tmp", 3072},
};

}  // namespace

void EmptyDownloadFolder() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator{kDownloadFolder, error}) {
    if (!entry.is_directory(error)) std::filesystem::remove(entry.path(), error);
  }
}

void Housekeeping() {
  Daemon& daemon = State();
  for (const FileLimit& file : kFileLimits) {
    struct stat status {};
    if (stat(file.path, &status) == 0 && status.st_size > file.limit) truncate(file.path, 0);
  }
  if (daemon.request_count == daemon.last_request_count) {
    EmptyDownloadFolder();
    WriteFile(kExchangeFile, "");
  } else {
    daemon.last_request_count = daemon.request_count;
  }
  StartTimer(daemon.housekeeping_timer, 900000ms);
}

}  // namespace webmgr
