// What other processes ask about a handset's call.
#include "lib/qsf/log.h"
#include "server/apps/apps.h"
#include "server/apps/call/instance.h"

using namespace app_cc;

namespace {

const Call* InstanceAt(Ppid ppid) {
  return IsValidPpid(ppid) ? FindAppCCInstance(PpidToPmid(ppid)) : nullptr;
}

bool IsDownloading(Ppid ppid) {
  const Call* call = InstanceAt(ppid);
  return call && call->suota;
}

// The handset of a shared line that is in a firmware download, or kNoPpid.
Ppid DownloadingHandsetOf(Ppid line) {
  for (const std::string& number : db_get_SharedNumbers_PPID(line)) {
    const Ppid handset = number.empty() ? kNoPpid : db_get_PPID_by_LocalNo(number);
    if (IsDownloading(handset)) return handset;
  }
  return kNoPpid;
}

}  // namespace

bool is_phone_in_call(const Pmid& address) { return InstanceAt(PmidToPpid(address)) != nullptr; }

bool is_line_in_call(Ppid ppid) { return IsValidPpid(ppid) && FindLineInstance(ppid); }

bool is_phone_in_active_call(Ppid ppid) {
  const Call* call = IsValidPpid(ppid) ? FindLineInstance(ppid) : nullptr;
  if (!call) return false;
  if (call->active_ppid == ppid) return true;
  return call->dect_parts.size() == 1 && (call->ppid == ppid || call->dect_parts.front()->ppid == ppid);
}

bool is_phone_in_internal_call(Ppid ppid) { return get_internal_call_kind(ppid) != 0; }

char get_internal_call_kind(Ppid ppid) {
  const Call* call = InstanceAt(ppid);
  return call && call->routed_internally ? call->kind : '\0';
}

RfpNo GetCallRfpNo(const Pmid& address) {
  const Call* call = InstanceAt(PmidToPpid(address));
  return call && call->current_dect ? call->current_dect->rfp : kUnknownRfp;
}

bool is_phone_in_suota_mode(Ppid ppid) {
  if (!db_is_signed_in_shared_handset_PPID(ppid)) {
    if (!IsDownloading(ppid)) return false;
    LogMessage(kLogDebug, "%s - PPID %d is in SUOTA MODE \n", __func__, ppid);
    return true;
  }
  const Ppid downloading = DownloadingHandsetOf(db_get_line_PPID_raw(ppid));
  if (downloading == kNoPpid) return false;
  LogMessage(kLogDebug, "%s - Shared PPID %d is in SUOTA MODE \n", __func__, downloading);
  return true;
}

bool is_sip_phone(Ppid ppid) { return db_is_SIP_PPID(ppid); }

bool app_cc::is_shared_line_in_call(Ppid handset) {
  return db_is_signed_in_shared_handset_PPID(handset) && InstanceAt(db_get_line_PPID_raw(handset));
}

bool app_cc::is_shared_phone_group_nember_in_suota_mode(const Call& call) {
  if (db_get_SharingRaw_PPID(call.ppid) != Sharing::kLine) return false;
  const Ppid downloading = DownloadingHandsetOf(call.ppid);
  if (downloading == kNoPpid) return false;
  LogMessage(kLogDebug, "%s - PPID %d is in SUOTA MODE \n", __func__, downloading);
  return true;
}
