// The handsets' activity, for messaging and the console.
#include "lib/qsf/text.h"
#include "server/db/db.h"
#include "server/dect/dect.h"

void UpdatePpActivity(const Pmid& address, PpActivity activity, RfpNo rfp) {
  db_set_device_activity(PmidToPpid(address), activity, rfp);
}

void SetPpActivityDetached(Ppid ppid) { db_set_device_activity(ppid, PpActivity::kDetached); }

std::string FormatPpActivity(Ppid ppid) {
  const DeviceActivity latest = db_get_device_activity(ppid);
  if (latest.activity == PpActivity::kNone) return {};
  const std::string place = latest.rfp == kUnknownRfp ? "" : Format(" RFP: %d", latest.rfp);
  return Format("PPID: %04d %-19s %s%s\n", ppid, db_activity_text(latest.activity),
                FormatLocalTime("%Y-%m-%d %H:%M:%S", latest.time).c_str(), place.c_str());
}
