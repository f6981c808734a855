// MAC primitives between Lc and the base stations. What a new connection says is held back until it is
// admitted.
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/signal/ccf.h"
#include "proto/signal/dist.h"
#include "server/rfp/ip/links.h"
#include "server/rfp/ip/relay.h"

namespace ip_rfp {
namespace {

using namespace rfp_link;

struct Primitive {
  Rfp__Mac type;
  SubEvent sub_event;
};

// clang-format off
constexpr Primitive kIndications[] = {
    {RFP__MAC__CON_IND_TYPE,     CCF_CON_ind},
    {RFP__MAC__CO_DATA_IND_TYPE, CCF_CO_DATA_ind},
    {RFP__MAC__CO_DTR_IND_TYPE,  CCF_CO_DTR_ind},
    {RFP__MAC__DIS_IND_TYPE,     CCF_DIS_ind},
    {RFP__MAC__ENC_EKS_IND_TYPE, CCF_ENC_EKS_ind},
};
// clang-format on

std::optional<SubEvent> IndicationOf(uint8_t type) {
  for (const Primitive& each : kIndications) {
    if (each.type == type) return each.sub_event;
  }
  return std::nullopt;
}

void IpRfpDeliverSignal(IpRfpConnection& connection, Signal signal, SubEvent sub_event) {
  switch (connection.state) {
    case IpRfpConnection::kDrop: return;
    case IpRfpConnection::kDeliver:
      return SendSignal(std::move(signal), LC_PROCESS_ID, CCF_PRIMITIVE, sub_event);
    case IpRfpConnection::kHold:
      signal.header().SrcProcessId = BIP_PROCESS_ID;
      signal.header().DstProcessId = LC_PROCESS_ID;
      signal.header().Event = CCF_PRIMITIVE;
      signal.header().SubEvent = sub_event;
      return connection.held.push_back(std::move(signal));
  }
}

void AskAdmission(MacAddress address, ByteView identity) {
  auto request = NewSignal<DistConnectionReq>();
  request->requester = {.answer_to = BIP_PROCESS_ID, .context = address.word()};
  wire::CopyBytes(identity, request->pmid);
  SendSignal(std::move(request), DIST_PROCESS_ID);
}

Rfp__MacData& MacData(pb::Arena& arena, const wire::Writer& sdu) {
  auto& message = arena.New(rfp__mac_data__init);
  PB_SET(message, sdu, arena.Data(sdu.view()));
  return message;
}

void IpRfpSendMacData(const Signal& request, Rfp__Mac type) {
  const auto address = MacAddress::FromWord(request.header().Address);
  IpRfpRecord* record = AddressedRecord(request, address.rfp);
  if (!record || !IsUpFor(request, *record)) return;
  if (address.mcei >= kConnectionCount) return LogSignalError(request, "No such connection");
  pb::Arena arena;
  IpRfpSendMessage(*record, kMacData,
                   MacData(arena, wire::Writer{}.u8(type).u8(address.mcei).bytes(request.payload())).base);
  if (type == RFP__MAC__DIS_REQ_TYPE) record->connections[address.mcei].state = IpRfpConnection::kDrop;
}

void SendToAll(const Signal& request, Rfp__Mac type) {
  pb::Arena arena;
  IpRfpBroadcast(kMacData, MacData(arena, wire::Writer{}.u8(type).bytes(request.payload())).base,
                 Route::kMulticastIfOn);
}

}  // namespace

IpRfpRecord* AddressedRecord(const Signal& request, RfpNo rfp) {
  if (rfp >= kFirstRfp && rfp <= kLastRfp) return FindSlot(rfp);
  LogSignalError(request, "%u is no IP RFP", rfp);
  return nullptr;
}

bool IsUpFor(const Signal& request, const IpRfpRecord& record) {
  if (record.up()) return true;
  LogRfp(kLogCritical, record, "S/E error. State:%u, Event:%02xh, SubEvent:%02xh.",
         record.image.state.value(), request.event(), request.sub_event());
  return false;
}

void OnMacRequest(const Signal& signal) {
  switch (signal.sub_event()) {
    case CCF_CON_res: return IpRfpSendMacData(signal, RFP__MAC__CON_RES_TYPE);
    case CCF_CO_DATA_req: return IpRfpSendMacData(signal, RFP__MAC__CO_DATA_REQ_TYPE);
    case CCF_DIS_req: return IpRfpSendMacData(signal, RFP__MAC__DIS_REQ_TYPE);
    case CCF_ENC_KEY_req: return IpRfpSendMacData(signal, RFP__MAC__ENC_KEY_REQ_TYPE);
    case CCF_PAGE_req: return SendToAll(signal, RFP__MAC__PAGE_REQ_TYPE);
    case CCF_LONGBROADCAST_req: return SendToAll(signal, RFP__MAC__LONGBROADCAST_REQ_TYPE);
    default: return LogSignalError(signal, "Unknown signal type");
  }
}

void OnMacData(IpRfpRecord& record, ByteView body) {
  const auto message =
      Receive(rfp__mac_data__unpack, body, "MAC_DATA", [](const auto& m) { return m.has_sdu; });
  if (!message) return;
  wire::Reader sdu{pb::BytesOf(message->sdu)};
  const uint8_t type = sdu.u8();
  const MacAddress address{record.number(), sdu.u8()};
  const ByteView data = sdu.rest();
  if (!sdu.ok() || address.mcei >= kConnectionCount) return;
  const std::optional<SubEvent> sub_event = IndicationOf(type);
  if (!sub_event) return LogRfp(kLogCritical, record, "Unknown message type received 0x%02x", type);
  if (sizeof(SignalHeader) + data.size() > kMaxSignalLength)
    return LogRfp(kLogCritical, record, "MAC data too large (%zu bytes)", data.size());

  IpRfpConnection& connection = record.connections[address.mcei];
  Signal indication = NewSignal(data);
  indication.header().Address = address.word();
  if (sub_event == CCF_CON_ind) connection.state = IpRfpConnection::kHold;
  IpRfpDeliverSignal(connection, std::move(indication), *sub_event);
  if (sub_event == CCF_CON_ind) AskAdmission(address, data);
  if (sub_event == CCF_DIS_ind) connection.state = IpRfpConnection::kDrop;
}

void OnAdmission(const Signal& signal) {
  const auto* cfm = signal.As<DistCfm>();
  if (!cfm) return;
  const auto address = MacAddress::FromWord(cfm->context);
  IpRfpRecord* record = FindSlot(address.rfp);
  if (!record || !record->queue || address.mcei >= kConnectionCount) return;
  IpRfpConnection& connection = record->connections[address.mcei];
  if (!cfm->granted) {
    connection = {};
    return;
  }

  // A connection that has ended meanwhile still has its say, but stays ended.
  if (connection.state == IpRfpConnection::kHold) connection.state = IpRfpConnection::kDeliver;
  Rfp__MacDataCfm admitted = RFP__MAC_DATA_CFM__INIT;
  PB_SET(admitted, uplane, address.mcei);
  IpRfpSendMessage(*record, kMacDataCfm, admitted.base);
  SignalQueue held{std::move_iterator{connection.held.begin()}, std::move_iterator{connection.held.end()}};
  connection.held.clear();
  RestoreSignals(held);
}

}  // namespace ip_rfp
