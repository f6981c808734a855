#include "server/dect/lc.h"

#include <deque>
#include <unordered_map>

#include "lib/qsf/qsf.h"
#include "lib/wire/writer.h"
#include "server/core/identity.h"
#include "server/core/statistics.h"
#include "server/db/db.h"
#include "server/dect/dect.h"
#include "server/dect/iwu/iwu.h"

namespace dect {
namespace {

constexpr std::chrono::milliseconds kTransmitTimeout = 5s;
constexpr std::chrono::milliseconds kOpeningTime = 5s;  // for a handset to say why it has connected

struct Connection {
  Peer peer;
  air::Reassembler incoming;
  uint32_t messages_taken = 0;
  std::deque<Bytes> outgoing;  // the first is with the base station, until that is ready for the next
  bool releasing = false;
  Timer transmit_timer;
  Timer opening_timer;
};

// By MacAddress::word().
std::unordered_map<uint32_t, Connection> connections;

Connection* Find(MacAddress mac) {
  const auto found = connections.find(mac.word());
  return found == connections.end() ? nullptr : &found->second;
}

void SendToMac(SubEvent primitive, MacAddress mac, ByteView data = {}) {
  const ProcessScope scope{LC_PROCESS_ID};
  Signal request = NewSignal(data);
  request.header().Address = mac.word();
  SendSignal(std::move(request), RFP_MANAGE_PROCESS_ID, CCF_PRIMITIVE, primitive);
}

void Forget(MacAddress mac) {
  const auto node = connections.extract(mac.word());
  if (!node) return;
  const bool dropped = !node.mapped().releasing && OnConnectionLost(node.mapped().peer);
  AddConnectionReleaseToStatistics(mac.rfp, mac.mcei, dropped);
}

void Disconnect(MacAddress mac) {
  Forget(mac);
  SendToMac(CCF_DIS_req, mac);
}

void Abort(MacAddress mac, const char* cause) {
  LogMessage(kLogNotice, "Connection %u of RFP %u ended: %s", mac.mcei, mac.rfp, cause);
  Disconnect(mac);
}

void TransmitNext(Connection& connection) {
  SendToMac(CCF_CO_DATA_req, connection.peer.mac, connection.outgoing.front());
  StartTimer(connection.transmit_timer, kTransmitTimeout);
}

// A PPID may have gone to another handset since this one subscribed.
Ppid SubscribedPpid(const air::Identity& identity) {
  const Ppid ppid = PmidToPpid(identity.pmid);
  return db_is_subscribed(ppid) && db_get_device_IPEI(ppid) == identity.ipei ? ppid : kNoPpid;
}

void OnConnectInd(MacAddress mac, ByteView data) {
  if (mac.rfp >= kRfpCount || mac.mcei >= GetIpRfpChannelCount()) return;
  Forget(mac);
  const auto* identity = wire::View<air::Identity>(data);
  if (!identity) return Abort(mac, "no identity");

  const Peer peer{mac, identity->ipei, SubscribedPpid(*identity)};
  Connection& connection = connections[mac.word()];
  connection.peer = peer;
  connection.transmit_timer = NewTimeout([mac] { Abort(mac, "the base station takes no data"); });
  connection.opening_timer = NewTimeout([peer] { ReleaseIfUnused(peer); }, kOpeningTime);
  AddConnectionSetupToStatistics(mac.rfp, mac.mcei);
  SendToMac(CCF_CON_res, mac);
  OnConnection(peer);
}

// Nothing is sent twice, so after a broken message the two ends would no longer agree.
void OnDataInd(MacAddress mac, ByteView unit) {
  Connection* connection = Find(mac);
  if (!connection || connection->releasing) return;
  switch (connection->incoming.Add(unit)) {
    case air::Reassembler::Result::kIncomplete: return;
    case air::Reassembler::Result::kBroken: return Abort(mac, "broken message");
    case air::Reassembler::Result::kMessage:
      ++connection->messages_taken;
      return OnMessage(connection->peer, connection->incoming.code(), connection->incoming.payload());
  }
}

void OnTransmitReadyInd(MacAddress mac) {
  Connection* connection = Find(mac);
  if (!connection || connection->outgoing.empty()) return;
  connection->outgoing.pop_front();
  if (!connection->outgoing.empty()) return TransmitNext(*connection);
  SuspendTimer(connection->transmit_timer);
  if (connection->releasing) Disconnect(mac);
}

void OnMacPrimitive(const Signal& signal) {
  const MacAddress mac = MacAddress::FromWord(signal.header().Address);
  // clang-format off
  switch (signal.sub_event()) {
    case CCF_CON_ind:     return OnConnectInd(mac, signal.payload());
    case CCF_CO_DATA_ind: return OnDataInd(mac, signal.payload());
    case CCF_CO_DTR_ind:  return OnTransmitReadyInd(mac);
    case CCF_DIS_ind:     return Forget(mac);
    case CCF_ENC_EKS_ind: return;  // no key is ever set
    default:              return LogSignalError(signal, "Unknown MAC primitive");
  }
  // clang-format on
}

}  // namespace

void SendMessage(MacAddress mac, uint8_t code, ByteView payload) {
  Connection* connection = Find(mac);
  if (!connection || connection->releasing) return;
  if (payload.size() > air::kMaxPayload)
    return LogMessage(kLogError, "Message 0x%02x is too long for a handset (%zu)", code, payload.size());
  const bool was_quiet = connection->outgoing.empty();
  for (Bytes& unit : air::Segment(code, payload)) connection->outgoing.push_back(std::move(unit));
  if (was_quiet) TransmitNext(*connection);
}

void ReleaseConnection(MacAddress mac) {
  Connection* connection = Find(mac);
  if (!connection) return;
  SendMessage(mac, air::kLinkRelease, wire::Writer{}.be32(connection->messages_taken).view());
  connection->releasing = true;
  DeleteTimer(connection->opening_timer);
}

void SendPage(Ppid ppid) { SendToMac(CCF_PAGE_req, {}, wire::BytesOf(air::Page{PpidToPmid(ppid)})); }

void SendBroadcast(const air::Broadcast& head, ByteView data) {
  SendToMac(CCF_LONGBROADCAST_req, {}, wire::Writer{}.record(head).bytes(data).view());
}

void LoseConnectionsOf(RfpNo rfp) {
  for (uint16_t mcei = 0; mcei < GetIpRfpChannelCount(); ++mcei) Forget({rfp, mcei});
}

}  // namespace dect

void LcSignalHandler(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT: return;
    case TERMINATE_EVENT: return dect::connections.clear();
    case CCF_PRIMITIVE: return dect::OnMacPrimitive(signal);
    default: return LogSignalError(signal, "Unknown signal");
  }
}
