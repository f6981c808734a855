// A configuration file restored from the web: its keys are written over those that the system has.
#include "host/services/configd/key_file.h"
#include "host/services/emdd/emdd.h"
#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "lib/qsf/qsf.h"
#include "proto/emd/admin_options.h"

namespace emdd {
namespace {

constexpr char kUploadFolder[] = "/var/www/boa/html/upload/";
constexpr uint8_t kSystemKeys = 1;  // the one configuration that can be restored: the key file

enum RestoreStatus : uint8_t {
  kRestored = 0,
  kUnsupported = 1,
  kBadPath = 2,
  kBadFormat = 3,
  kNotMerged = 4
};

RestoreStatus Restore(uint8_t id, std::string_view path) {
  if (id != kSystemKeys) return kUnsupported;
  const std::string_view name = path.starts_with(kUploadFolder) ? path.substr(sizeof(kUploadFolder) - 1) : "";
  if (name.empty() || name.find('/') != std::string_view::npos || name.starts_with('.')) return kBadPath;
  const std::optional<std::string> text = ReadFile(std::string{path});
  if (!text) return kBadPath;
  const std::optional<ConfigKeys> keys = configd::ParseKeyFile(*text);
  if (!keys) return kBadFormat;
  bool merged = true;
  for (const auto& [key, value] : *keys) merged = ConfigSetString(key, value) && merged;
  return merged ? kRestored : kNotMerged;
}

}  // namespace

void RestoreConfiguration(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const uint8_t id = in.u8();
  const std::string_view path = in.text();
  if (!in.ok()) return LogMalformedEmd(request);
  Answer(request, CONFIG_RESTORE_CFM, wire::Writer{}.u8(Restore(id, path)).view());
}

}  // namespace emdd
