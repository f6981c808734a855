// Handsets as the DECT stack and the applications see them: their kind, their subscription and their
// activity.
#include <algorithm>

#include "lib/qcrypt/qcrypt.h"
#include "lib/qsf/log.h"
#include "server/apps/apps.h"
#include "server/db/endpoints.h"
#include "server/db/state.h"

using namespace db;

namespace {

// The first three octets are read as one big-endian number and the low 4 bits are shifted out; the
// cast then keeps 16 bits, which drops the topmost 4. Octets 00 38 91 give 0x003891, shifted
// 0x0389, which is 905.
uint16_t EmcOf(const Ipei& ipei) {
  constexpr int kSerialBitsInThirdOctet = 4;
  return static_cast<uint16_t>(wire::Reader{ipei}.be24() >> kSerialBitsInThirdOctet);
}

uint16_t EmcOf(Ppid ppid) { return EmcOf(db_get_device_IPEI(ppid)); }

// Null when the PPID has no device. The getters below turn that into an empty value, so their
// callers need no check of their own.
const ProductData* ProductOf(Ppid ppid) {
  const Device* device = FindDevice(ppid);
  return device ? &device->product : nullptr;
}

// Having no device and having an unknown part number come out the same, so that the comparisons
// below need not tell them apart.
SwPartNo PartNoOf(Ppid ppid) { return db_get_device_SwPartNo(ppid).value_or(kUnknownSwPartNo); }

// The range of `series` sets the length, so just the first two octets of the part number are
// compared.
bool IsOfSeries(Ppid ppid, const Octets<2>& series) {
  return std::equal(series.begin(), series.end(), PartNoOf(ppid).begin());
}

// The handset's own code comes first, then that of the user bound to it, then the system's. An
// empty answer means that none of the three is set, and db_subscribe_handset then asks for no
// code.
std::string AccessCodeFor(Ppid ppid) {
  const Device* device = FindDevice(ppid);
  if (device && !device->access_code.empty()) return device->access_code;
  const DbText of_user = db_get_AC(db_get_UserId_PPID(ppid));
  return of_user.empty() ? SystemAccessCode() : of_user.str();
}

Ppid RefuseSubscription(const Ipei& ipei, const char* cause) {
  LogMessage(kLogNotice, "Subscription of %s refused: %s", IpeiToString(ipei).c_str(), cause);
  return kNoPpid;
}

}  // namespace

Ipei db_get_device_IPEI(Ppid ppid) { return FindDevice(ppid) ? FindDevice(ppid)->ipei : kNoIpei; }
RfpNo db_get_device_LastRfp(Ppid ppid) { return db_get_device_activity(ppid).rfp; }
DbText db_get_device_ModelNo(Ppid ppid) {
  return ProductOf(ppid) ? DbText{ProductOf(ppid)->model_no} : DbText{};
}
DbText db_get_device_SwPcs(Ppid ppid) { return ProductOf(ppid) ? DbText{ProductOf(ppid)->sw_pcs} : DbText{}; }
Octets<2> db_get_device_Capabilities(Ppid ppid) {
  return ProductOf(ppid) ? ProductOf(ppid)->capabilities : Octets<2>{};
}

std::optional<SwPartNo> db_get_device_SwPartNo(Ppid ppid) {
  return ProductOf(ppid) ? std::optional{ProductOf(ppid)->sw_part_no} : std::nullopt;
}

bool db_is_known_EMC(const Ipei& ipei) {
  return std::count(std::begin(kNativeEmcs), std::end(kNativeEmcs), EmcOf(ipei)) != 0;
}

// A device without an IPEI, which merely lends its PPID to a shared line, counts as native. A PPID
// without a device does not.
bool db_is_native_device(Ppid ppid) {
  const Device* device = FindDevice(ppid);
  return device && (device->ipei == kNoIpei || db_is_known_EMC(device->ipei));
}

bool db_is_EMC905_device(Ppid ppid) { return EmcOf(ppid) == 905; }
bool db_is_EMC286_5984_device(Ppid ppid) { return EmcOf(ppid) == 286 || EmcOf(ppid) == 5984; }
bool db_is_handset_series_1(Ppid ppid) { return IsOfSeries(ppid, kHandsetSeries1); }
bool db_is_handset_series_2(Ppid ppid) { return IsOfSeries(ppid, kHandsetSeries2); }

bool db_is_not_listed_handset(Ppid ppid) {
  return std::count(std::begin(kOemSwPartNos), std::end(kOemSwPartNos), PartNoOf(ppid)) == 0;
}

// The PCS is compared as text: "12A" and "12B" pass, "11F" does not. Without a known part number
// the answer is no, whatever the PCS says.
bool db_device_pcs_12A_or_later(Ppid ppid) {
  return PartNoOf(ppid) != kUnknownSwPartNo && db_get_device_SwPcs(ppid).compare("12A") >= 0;
}

Ppid db_subscribe_handset(const Ipei& ipei, std::string_view access_code, bool any_handset) {
  Ppid ppid = db_get_PPID_by_IPEI(ipei);
  // A handset that is not stored yet gets in just with `any_handset`; one without an IPEI is
  // refused even then.
  if (ipei == kNoIpei || (ppid == kNoPpid && !any_handset))
    return RefuseSubscription(ipei, "not in the database");
  const std::string expected = AccessCodeFor(ppid);
  if (!expected.empty() && !qcrypt_equal(wire::AsBytes(expected), wire::AsBytes(access_code))) {
    return RefuseSubscription(ipei, "wrong access code");
  }

  // This is a copy, so a refusal further down leaves the stored device as it was.
  Device device = ppid == kNoPpid ? Device{.ipei = ipei} : *FindDevice(ppid);
  if (ppid == kNoPpid) ppid = static_cast<Ppid>(TheTables().devices().NextFree(1));
  if (ppid == 0) return RefuseSubscription(ipei, "the database is full");
  device.subscribed = true;
  if (!SaveDevice(ppid, std::move(device))) return RefuseSubscription(ipei, "it cannot be stored");
  // This has to follow SaveDevice, because the activity of a PPID without a device is not
  // recorded.
  db_set_device_activity(ppid, PpActivity::kSubscribed);
  return ppid;
}

bool db_is_subscribed(Ppid ppid) { return FindDevice(ppid) && FindDevice(ppid)->subscribed; }

void db_set_device_ProductData(Ppid ppid, const ProductData& product) {
  // A PPID without a device also yields kNoIpei, so past this line FindDevice has something to
  // point to.
  if (db_get_device_IPEI(ppid) == kNoIpei) return;
  Device device = *FindDevice(ppid);
  device.product = Tidied(product);
  // The stored texts are tidied too. Comparing the raw ones would find a difference at each report
  // of an overlong text and write the same record again.
  if (device.product != FindDevice(ppid)->product) SaveDevice(ppid, std::move(device));
}

void db_handset_located(Ppid ppid, RfpNo rfp) {
  if (!FindDevice(ppid)) return;
  // Must be read before the next line overwrites it. The comparison relies on the order of
  // PpActivity: whatever is not above kSubscribed counts as away, so the first location
  // registration after a subscription is reported as an attachment.
  const bool was_away = db_get_device_activity(ppid).activity <= PpActivity::kSubscribed;
  db_set_device_activity(ppid, PpActivity::kLocationRegistration, rfp);
  hs_sharing_pp_event(ppid, kHsLocationRegistration);
  SendEndpointCreate(db_get_UserId_PPID(ppid), was_away ? kEndpointHandsetAttached : kEndpointHandsetLocated);
}

void db_handset_detached(Ppid ppid) {
  if (!FindDevice(ppid)) return;
  db_set_device_activity(ppid, PpActivity::kDetached);
  hs_sharing_pp_event(ppid, kHsDetach);
  SendEndpointCreate(db_get_UserId_PPID(ppid), kEndpointHandsetDetached);
}

void db_set_device_activity(Ppid ppid, PpActivity activity, RfpNo rfp) {
  if (!FindDevice(ppid)) return;
  DeviceActivity& latest = TheState().activity[ppid];
  // kUnknownRfp keeps the RFP noted earlier: after activity at RFP 7, a report without an RFP
  // renews activity and time but leaves 7 for db_get_device_LastRfp.
  latest = {activity, GetTime(), rfp == kUnknownRfp ? latest.rfp : rfp};
}

DeviceActivity db_get_device_activity(Ppid ppid) {
  return FindDevice(ppid) ? TheState().activity[ppid] : DeviceActivity{};
}

// The switch has no default, so that a compiler can warn of an enumerator that is left out. A
// value outside the enumeration falls through to "Unknown".
const char* db_activity_text(PpActivity activity) {
  // clang-format off
  switch (activity) {
    case PpActivity::kNone:                 return "";
    case PpActivity::kSwitchedOff:          return "Switched off";
    case PpActivity::kDetached:             return "Detached";
    case PpActivity::kSubscribed:           return "Subscription";
    case PpActivity::kLocationRegistration: return "Location reg.";
    case PpActivity::kCall:                 return "Call";
    case PpActivity::kSsRelease:            return "Message";
    case PpActivity::kInCharger:            return "In charger";
    case PpActivity::kOutOfCharger:         return "Out of charger";
    case PpActivity::kInChargerRack:        return "In charger rack";
    case PpActivity::kOutOfChargerRack:     return "Out of charger rack";
  }
  // clang-format on
  return "Unknown";
}
