#include "server/rfp/ip/startup.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>

#include "lib/qsf/text.h"
#include "lib/qsockaddr/socket.h"
#include "proto/signal/ccf.h"
#include "server/core/identity.h"
#include "server/core/sockets.h"
#include "server/core/trace.h"
#include "server/rfp/ip/links.h"
#include "server/rfp/ip/record_files.h"
#include "server/rfp/ip/settings.h"

namespace ip_rfp {
namespace {

using namespace rfp_link;

// An older base station cannot even be updated.
constexpr uint32_t kOldestProtocolVersion = 4;
constexpr uint32_t kVersionWhenAbsent = 8;

constexpr unsigned kMaxLinksWithoutMulticast = 256;

// A Startup of either form.
struct Startup {
  RawStartup fields;
  std::string build;
  SockAddr subnet;
  bool legacy;
};

std::optional<Startup> ParseStartup(const Frame& frame) {
  if (frame.type == kStartup) {
    const auto* raw = wire::View<RawStartup>(frame.body);
    if (raw) return Startup{.fields = *raw, .legacy = true};
    LogMissingElements("STARTUP");
  }
  if (frame.type != kProtobufType + kStartup) return std::nullopt;
  const auto message = Receive(rfp__startup__unpack, frame.body, "STARTUP", [](const auto& m) {
    return m.has_serial && m.has_channels && m.hw_pcs && m.sw_pcs;
  });
  if (!message) return std::nullopt;

  Startup startup{.build = std::string{pb::TextOf(message->build_no_string)},
                  .subnet = RfpPbToSockAddr(message->subnet)};
  RawStartup& fields = startup.fields;
  fields.protocol_version = message->has_protocol_version ? message->protocol_version : kVersionWhenAbsent;
  fields.serial = message->serial;
  fields.hw_pcs = message->hw_pcs;
  fields.sw_pcs = message->sw_pcs;
  fields.capabilities =
      message->has_capabilities ? message->capabilities : uint32_t{RFP__CAPABILITIES__RADIO_SYNC};
  fields.factory_id = pb::TextOf(message->factoryid);
  return startup;
}

void LogWrongVersion(const SockAddr& peer, uint32_t version) {
  LogMessage(kLogError, "Rejecting RFP(%s) Expected protocol version %d, got %d.",
             q_sockaddr_to_str_no_port(peer).c_str(), kProtocolVersion, version);
}

// Why no record is even looked for.
std::optional<Rfp__Shutdown__Reason> RefusalOf(const RawStartup& fields, const SockAddr& peer) {
  const uint32_t serial = fields.serial;
  if (fields.protocol_version < kOldestProtocolVersion) {
    LogWrongVersion(peer, fields.protocol_version);
    return RFP__SHUTDOWN__REASON__UNKNOWN;
  }
  if (serial == 0) {
    LogMessage(kLogError, "Got RFP_STARTUP from RFP with serial-no. %010u, Reject.", serial);
    return RFP__SHUTDOWN__REASON__DISABLED;
  }
  if (!IsHousekeepingAvailable()) {
    LogMessage(kLogNotice, "Got RFP_STARTUP from RFP with serial-no. %010u, Housekeeping is not ready.",
               serial);
    return RFP__SHUTDOWN__REASON__REBOOT;
  }
  return std::nullopt;
}

IpRfpRecord* AddRecord(uint32_t serial) {
  for (IpRfpRecord& record : Slots()) {
    if (record.in_use()) continue;
    LogMessage(kLogNotice, "Added RFP with serial-no. %010u", serial);
    record = {.unsaved = true};
    record.image.rfp = record.number();
    record.image.rpn = static_cast<uint8_t>(record.number());
    record.image.serial = serial;
    record.image.state = kIpRfpCreated;
    record.image.sync_type = settings().default_sync_type;
    record.image.description = Format("Serial: %010u", serial);
    return &record;
  }
  LogMessage(kLogError, "Failed to add RFP with serial-no. %010u: Maximum number of RFPs reached", serial);
  return nullptr;
}

IpRfpRecord* RecordFor(uint32_t serial) {
  for (IpRfpRecord& record : Slots()) {
    if (record.image.serial != serial) continue;
    if (record.queue) {
      LogRfp(kLogWarning, record, "Already connected on socket %d", SocketQueueGetFd(*record.queue));
      IpRfpLinkDown(record, Notify::kMonitor);
    }
    return &record;
  }
  return settings().allow_new_rfp ? AddRecord(serial) : nullptr;
}

bool MayHaveLink(IpRfpRecord& record) {
  if (record.image.state == kIpRfpDisabled) return false;
  if (IsMulticastOn()) return true;
  const auto links_up = std::count_if(Slots().begin(), Slots().end(), std::mem_fn(&IpRfpRecord::up));
  if (links_up < kMaxLinksWithoutMulticast) return true;
  LogRfp(kLogCritical, record,
         "Rejected - no more than %u active RFPs are allowed without enabling multicast",
         kMaxLinksWithoutMulticast);
  record.image.state = kIpRfpKnown;
  return false;
}

void Bind(IpRfpRecord& record, Newcomer newcomer, const Startup& startup) {
  const int socket = SocketQueueGetFd(*newcomer.queue);
  record.queue = std::move(newcomer.queue);
  SocketQueueSetUserData(*record.queue, record.number());
  record.own_address = Unmapped(q_sockaddr_socket_local(socket));
  record.legacy = startup.legacy;

  RfpRecordImage& image = record.image;
  image.hw_pcs = startup.fields.hw_pcs.view();
  image.sw_pcs = startup.fields.sw_pcs.view();
  image.build = startup.build;
  image.factory_id = startup.fields.factory_id.view();
  image.peer = SockAddrImage::Of(newcomer.peer);
  image.subnet = SockAddrImage::Of(startup.subnet);
  image.firmware_status = RFP__UPDATE_FIRMWARE_CFM__STATUS__IDLE;
  if (image.capabilities != startup.fields.capabilities) record.unsaved = true;
  image.capabilities = startup.fields.capabilities;
  if (record.unsaved) IpRfpDbWrite(record);
  LogRfp(kLogInfo, record,
         "New RFP connection: IP=%s Serial=%010u HwPcs=%s SwPcs=%s Build=%s Caps=%08x FactoryID=%s",
         q_sockaddr_to_str_no_port(newcomer.peer).c_str(), image.serial.value(), image.hw_pcs.str().c_str(),
         image.sw_pcs.str().c_str(), image.build.str().c_str(), image.capabilities.value(),
         image.factory_id.str().c_str());

  SetLinkKeepAlive(socket, 25s + std::chrono::seconds{record.number() % 10}, 10s);
  SetSocketQos(socket, newcomer.peer.family(), settings().signaling_tos, settings().signaling_vlan_cos);
  SetSocketOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);  // signalling is many small frames in a row
}

bool IsOutdated(const IpRfpRecord& record, uint32_t version) {
  const SockAddr peer = record.image.peer.value();
  if (version != kProtocolVersion) {
    LogWrongVersion(peer, version);
  } else if (IsMulticastOn() && !record.has_capability(RFP__CAPABILITIES__MULTICAST)) {
    LogRfp(kLogError, record, "Multicast is required but not supported by the RFP");
  } else if (IsMulticastOn() && settings().multicast_address.family() != peer.family()) {
    LogRfp(kLogError, record, "Multicast address family mismatch");
  } else {
    return false;
  }
  return true;
}

void WarnAboutTxPower(const IpRfpRecord& record) {
  if (IgnoresGlobalTxPower(record)) {
    LogRfp(kLogWarning, record,
           "The Server is controlling overall system TX power, this is NOT supported by RFP, which will "
           "continue transmitting at factory default.");
  } else if (LosesLocalTxPower(record)) {
    LogRfp(kLogWarning, record,
           "The Server is controlling overall system TX power, this will override the local TX power setting "
           "configured by RFP.");
  }
}

void TellStack(const IpRfpRecord& record) {
  auto ind = NewSignal<HlMeRfpLinkUp>();
  ind->rfp = record.number();
  ind->rpn = record.image.rpn;
  ind->peer = record.image.peer.value();
  ind->subnet = record.image.subnet.value();
  ind->cluster = record.image.cluster;
  SendSignal(std::move(ind), HL_ME_PROCESS_ID);
}

void TellAutoUpdate(const IpRfpRecord& record) {
  auto check = NewSignal<IpRfpFirmwareCheckReq>();
  check->rfp = record.number();
  check->sw_pcs = record.image.sw_pcs;
  check->build = record.image.build;
  SendSignal(std::move(check), BIP_PROCESS_ID);
}

void TellSystemControl(const IpRfpRecord& record) {
  auto ind = NewSignal<RfpInfoDataInd>();
  ind->rfp = record.number();
  ind->rpn = record.image.rpn;
  ind->serial = record.image.serial;
  ind->primary_sync_rpn = record.image.primary_sync_rpn;
  ind->secondary_sync_rpn = record.image.secondary_sync_rpn;
  ind->hw_pcs = record.image.hw_pcs.view();
  ind->sw_pcs = record.image.sw_pcs.view();
  SendSignal(std::move(ind), SCM_PROCESS_ID);
}

void BringUp(IpRfpRecord& record) {
  RfpRecordImage& image = record.image;
  WarnAboutTxPower(record);
  // Without it the base station cannot run, and would wait on a link that the server counts as up.
  if (!SendStartupAck(record)) {
    LogRfp(kLogError, record, "StartupAck not sent: link closed");
    return IpRfpLinkDown(record, Notify::kNobodyOutside);
  }
  image.state = kIpRfpUp;
  image.link_info = kNoSync;
  image.external_antenna_connected = 0;
  image.connect_time = GetLinuxUptime().count();

  TellStack(record);
  if (!IsLocalBaseStation(record)) TellAutoUpdate(record);
  NotifyMonitor(record, MONITOR_RFP_UP_ind);
  TracePrint(2, " ", "IP-RFP %03d (%03Xh) is up, IP:%s  Serial:%010u, HW:%s, FW:%s\n", record.number(),
             record.number(), q_sockaddr_to_str_no_port(image.peer.value()).c_str(), image.serial.value(),
             image.hw_pcs.str().c_str(), image.sw_pcs.str().c_str());
  TellSystemControl(record);
}

}  // namespace

void IpRfpStartup(Newcomer newcomer, const Frame& frame) {
  const std::optional<Startup> startup = ParseStartup(frame);
  if (!startup) return;
  const RawStartup& fields = startup->fields;
  const auto refuse = [&](Rfp__Shutdown__Reason reason) {
    SocketQueueSend(*newcomer.queue, ShutdownFrame(startup->legacy, reason));
  };

  if (const auto reason = RefusalOf(fields, newcomer.peer)) return refuse(*reason);
  IpRfpRecord* record = RecordFor(fields.serial);
  if (!record) {
    LogMessage(kLogNotice, "New RFP not allowed: IP=%s Serial=%010u HwPcs=%s SwPcs=%s",
               q_sockaddr_to_str_no_port(newcomer.peer).c_str(), fields.serial.value(),
               fields.hw_pcs.str().c_str(), fields.sw_pcs.str().c_str());
    return refuse(RFP__SHUTDOWN__REASON__UNKNOWN);
  }
  if (!MayHaveLink(*record)) return refuse(RFP__SHUTDOWN__REASON__DISABLED);

  Bind(*record, std::move(newcomer), *startup);
  if (!IsOutdated(*record, fields.protocol_version)) return BringUp(*record);
  IpRfpSendShutdown(*record, RFP__SHUTDOWN__REASON__OUTDATED, kProtocolVersion);
  record->image.state = kIpRfpOutdated;
}

}  // namespace ip_rfp
