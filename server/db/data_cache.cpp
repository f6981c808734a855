#include "server/db/data_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/db/state.h"

namespace db {
namespace {

const std::string kCacheFolder = "/data/db/cache/";

// With the UUID in the name, a later user of the same id never gets an earlier one's key.
std::string FolderOf(UserId id, const User& user) {
  return Format("%s%d-%s", kCacheFolder.c_str(), id, user.uuid.c_str());
}

std::optional<std::string> PathOf(UserId id, std::string_view name) {
  const User* user = FindUser(id);
  const bool is_word =
      !name.empty() && std::all_of(name.begin(), name.end(), [](uint8_t c) { return std::isalnum(c); });
  if (!user || !is_word) return std::nullopt;
  return FolderOf(id, *user) + "/" + std::string{name};
}

void RemoveFolder(const std::string& folder) {
  for (const std::string& name : ListDirectory(folder))
    RemoveFile(Format("%s/%s", folder.c_str(), name.c_str()));
  rmdir(folder.c_str());
}

}  // namespace

void PrepareDataCache() {
  MakeDirectories(kCacheFolder);
  for (const std::string& name : ListDirectory(kCacheFolder)) {
    const auto id = static_cast<UserId>(LeadingNumber(name));
    const User* user = FindUser(id);
    if (!user || FolderOf(id, *user) != kCacheFolder + name) RemoveFolder(kCacheFolder + name);
  }
}

void OnDataCacheWrite(const Signal& signal) {
  const auto* request = signal.As<DataCacheWriteReq>();
  if (!request) return;
  const ByteView data = signal.Tail<DataCacheWriteReq>();
  const std::optional<std::string> path = PathOf(request->user_id, request->name.view());
  if (!path || request->length > data.size()) return LogSignalError(signal, "Refused a cache write");

  // Not the folders above: once a return to the defaults has removed them, they stay away.
  mkdir(FolderOf(request->user_id, *FindUser(request->user_id)).c_str(), S_IRWXU);
  if (!ReplaceFile(*path, wire::AsText(data.first(request->length)), kSecretFile)) {
    LogMessage(kLogError, "Cannot write %s: %s", path->c_str(), std::strerror(errno));
  }
}

void OnDataCacheDelete(const Signal& signal) {
  const auto* request = signal.As<DataCacheDeleteReq>();
  if (!request) return;
  if (const std::optional<std::string> path = PathOf(request->user_id, request->name.view()))
    RemoveFile(*path);
}

void DropDataCache(UserId id, const User& user) { RemoveFolder(FolderOf(id, user)); }

}  // namespace db

std::optional<std::string> db_data_cache_read(UserId user, std::string_view name) {
  const std::optional<std::string> path = db::PathOf(user, name);
  return path ? ReadFile(*path) : std::nullopt;
}
