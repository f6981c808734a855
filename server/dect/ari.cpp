#include "server/dect/ari.h"

#include "lib/qsf/file.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "lib/wire/writer.h"
#include "server/dect/dect.h"

namespace dect {
namespace {

constexpr char kAriPath[] = "/bp_data/sysinfo/ari";

Ari system_ari;

}  // namespace

void LoadSystemAri() {
  system_ari = {};
  const auto ari = AriFromString(Trim(ReadFile(kAriPath).value_or("")));
  if (!ari) return LogMessage(kLogError, "No valid ARI in %s", kAriPath);
  system_ari = *ari;
}

void MarkAriFor2G4() { system_ari[0] |= kAri2G4Mark; }

}  // namespace dect

Ari GetSystemAri() { return dect::system_ari; }
