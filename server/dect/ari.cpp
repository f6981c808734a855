#include "server/dect/ari.h"

#include "lib/qsf/file.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "lib/wire/writer.h"
#include "server/dect/dect.h"

namespace dect {
namespace {

constexpr char kAriPath[] = "/bp_data/sysinfo/ari";
constexpr int kOctal = 8;
constexpr int kPaddingBits = 2;  // behind the four octets in the file's number
constexpr uint8_t k2G4Mark = 0x08;

Ari system_ari;

}  // namespace

void LoadSystemAri() {
  system_ari = {};
  const auto number = ParseNumber<uint64_t>(Trim(ReadFile(kAriPath).value_or("")), kOctal);
  if (!number) return LogMessage(kLogError, "No valid ARI in %s", kAriPath);
  wire::Writer{system_ari}.be32(static_cast<uint32_t>(*number >> kPaddingBits));
}

void MarkAriFor2G4() { system_ari[0] |= k2G4Mark; }

}  // namespace dect

Ari GetSystemAri() { return dect::system_ari; }
