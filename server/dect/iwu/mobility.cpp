// Subscription, location registration and detachment.
#include "lib/qsf/config.h"
#include "lib/wire/writer.h"
#include "server/admin/options/settings.h"
#include "server/core/statistics.h"
#include "server/core/trace.h"
#include "server/db/db.h"
#include "server/dect/dect.h"
#include "server/dect/iwu/services.h"

namespace dect {
namespace {

bool subscription_allowed = false;

int SubscriptionMode() { return ConfigGetInt(admin::kSubscriptionAllowedKey, admin::kSubscriptionWildcard); }

ProductData ProductOf(const air::Registration& registration) {
  return {.sw_part_no = registration.sw_part_no,
          .capabilities = registration.capabilities,
          .sw_pcs = registration.sw_pcs.str(),
          .hw_pcs = registration.hw_pcs.str(),
          .product_name = registration.product_name.str(),
          .model_no = registration.model_no.str()};
}

// Runs a procedure whose `decide` gives the handset's PPID, or kNoPpid to refuse it.
template <typename Decide>
Ppid Register(Procedure procedure, const char* name, const Peer& peer, ByteView payload, Decide decide) {
  const auto* registration = wire::View<air::Registration>(payload);
  AddProcedureStartToStatistics(procedure);
  const Ppid ppid = registration ? decide(*registration) : kNoPpid;
  AddProcedureEndToStatistics(procedure, ppid);
  const std::string ipei = IpeiToString(peer.ipei);
  if (ppid == kNoPpid) {
    TracePrint(2, "r", peer.mac.rfp, "%s of IPEI %s refused on RFP %d\n", name, ipei.c_str(), peer.mac.rfp);
    SendMessage(peer.mac, air::kReject);
  } else {
    TracePrint(2, "pr", ppid, peer.mac.rfp, "%s of IPEI %s on RFP %d\n", name, ipei.c_str(), peer.mac.rfp);
    db_set_device_ProductData(ppid, ProductOf(*registration));
    SendMessage(peer.mac, air::kAccept, wire::Writer{}.be16(ppid).view());
  }
  return ppid;
}

}  // namespace

void LoadSubscriptionMode() {
  const int mode = SubscriptionMode();
  subscription_allowed = mode == admin::kSubscriptionAllowed || mode == admin::kSubscriptionWildcard;
}

void SetSubscriptionAllowed(bool allowed) { subscription_allowed = allowed; }

void OnSubscribe(const Peer& peer, ByteView payload) {
  Register(Procedure::kSubscription, "Subscription", peer, payload, [&](const air::Registration& request) {
    if (!subscription_allowed) return kNoPpid;
    return db_subscribe_handset(peer.ipei, request.access_code.view(),
                                SubscriptionMode() == admin::kSubscriptionWildcard);
  });
}

void OnLocate(const Peer& peer, ByteView payload) {
  const Ppid ppid = Register(Procedure::kLocationRegistration, "Location registration", peer, payload,
                             [&](const air::Registration&) { return peer.ppid; });
  if (ppid != kNoPpid) db_handset_located(ppid, peer.mac.rfp);
}

void OnDetach(const Peer& peer) {
  Link* link = FindLink(peer.ppid);
  if (!link) return;
  TracePrint(3, "pr", peer.ppid, peer.mac.rfp, "Detached on RFP %d\n", peer.mac.rfp);
  FailLink(*link, kReleaseUserDetached);
  db_handset_detached(peer.ppid);
}

}  // namespace dect

bool GetSubscriptionAllowed() { return dect::subscription_allowed; }
