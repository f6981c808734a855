// The clients' requests on IP base stations, put to the link server of the IP base stations in its own
// primitives, and its answers put back into the clients' records. The link server answers the process that a
// request names, with the request's context; the context finds the client again.
#include <cmath>
#include <map>

#include "host/services/emdd/emdd.h"
#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/text.h"
#include "proto/emd/admin_options.h"
#include "proto/link/rfp.h"
#include "proto/signal/ip_rfp.h"

namespace emdd {
namespace {

constexpr auto kAnswerTime = 60s;  // the link server asks every base station in turn, up to 20 s for a list

constexpr size_t kListRecordSize = 209;
constexpr size_t kListRecordsPerMessage = 4;
constexpr size_t kStatisticsRecordSize = 40;
constexpr size_t kStatisticsRecordsPerMessage = 24;
constexpr size_t kDescriptionSize = 26;

// Where the upload of an IP base-station firmware is put, and where the web server serves it.
constexpr char kFirmwareImage[] = "/var/www/boa/html/upload/firmware_rfp.bin";
constexpr char kFirmwareUrlPath[] = "upload/firmware_rfp.bin";
constexpr uint16_t kDefaultHttpPort = 80;

struct Pending {
  EmdMessage request;  // its payload is `bytes`
  Bytes bytes;
  Bytes records;  // of a list, those that do not yet fill a message
  size_t record_count = 0;
  Timer expiry;
};

struct Translation {
  std::map<uint32_t, Pending> pending;
  uint32_t next_context = 1;
} translation;

uint32_t Keep(const EmdMessage& request) {
  const uint32_t context = translation.next_context++;
  Pending& pending = translation.pending[context];
  pending.bytes = wire::ToBytes(request.payload);
  pending.request = {request.event, request.sub_event, pending.bytes, request.origin};
  pending.expiry = NewTimeout([context] { translation.pending.erase(context); }, kAnswerTime);
  return context;
}

template <typename Layout>
SignalOf<Layout> NewRequest(uint32_t context, size_t tail = 0) {
  auto request = NewSignal<Layout>(tail);
  request->requester = {.context = context, .answer_to = APP_EMD_PROCESS_ID};
  return request;
}

template <typename Layout>
void Ask(SignalOf<Layout> request, SubEvent sub_event) {
  SendSignal(std::move(request), BIP_PROCESS_ID, RFP_MANAGE_PRIMITIVE, sub_event);
}

void AskPlain(const EmdMessage& request, SubEvent sub_event) {
  Ask(NewRequest<IpRfpRequest>(Keep(request)), sub_event);
}

void AskForOne(const EmdMessage& request, SubEvent sub_event) {
  wire::Reader in{request.payload};
  const RfpNo rfp = in.le16();
  if (!in.ok()) return LogMalformedEmd(request);
  auto ask = NewRequest<IpRfpNumberReq>(Keep(request));
  ask->rfp = rfp;
  Ask(std::move(ask), sub_event);
}

// --- Records as the clients read them

std::string AddressText(const SockAddrImage& image) {
  const SockAddr address = image.value();
  return address.family() == AF_UNSPEC ? "" : q_sockaddr_to_str_no_port(address);
}

std::string SyncText(const RfpRecordImage& record) {
  switch (record.sync_type) {
    case RFP__DECT__SYNC_TYPE__LAN: return "LAN";
    case RFP__DECT__SYNC_TYPE__FREERUNNING: return "Free running";
    default: return Format("%02X/%02X", record.primary_sync_rpn, record.secondary_sync_rpn);
  }
}

wire::Writer& Text(wire::Writer& out, std::string_view text, size_t size) {
  return out.fixed_text(text.substr(0, size - 1), size);
}

void WriteListRecord(wire::Writer& out, const IpRfpInfoEntry& entry) {
  const RfpRecordImage& record = entry.record;
  const RfpStatBlock& statistics = entry.statistics;
  out.le16(record.rfp).u8(record.rpn).le32(record.serial).u8(record.state).le32(statistics.uptime);
  out.u8(record.link_info);
  Text(out, record.description.view(), kDescriptionSize);
  Text(out, record.hw_pcs.view(), 8);
  Text(out, record.sw_pcs.view(), 8);
  Text(out, record.build.view(), 8);
  Text(out, SyncText(record), 32);
  Text(out, Format("%u", statistics.sync_lost.value()), 32);
  out.u8(record.external_antenna_connected ? 1 : 0).u8(record.primary_sync_rpn).u8(record.secondary_sync_rpn);
  out.le32(statistics.sync_lost).le32(statistics.sync_time_lost);
  Text(out, record.factory_id.view(), 17);
  Text(out, AddressText(record.peer), 46);
  out.le32(statistics.lan_sync_delay_avg).le32(statistics.lan_sync_delay_dev);
}

void WriteStatisticsRecord(wire::Writer& out, const IpRfpInfoEntry& entry) {
  const RfpRecordImage& record = entry.record;
  const RfpStatBlock& statistics = entry.statistics;
  out.le16(record.rfp);
  Text(out, record.description.view(), kDescriptionSize);
  out.u8(record.rpn).u8(record.state).le32(statistics.times_busy);
  out.u8(statistics.active).u8(statistics.max_active).le32(statistics.released);
}

// A list message always has room for all its slots; the unused ones are zero.
void SendList(Pending& pending, bool last, size_t slots, size_t record_size) {
  wire::Writer out;
  out.u8(last ? 1 : 0).le16(pending.record_count).bytes(pending.records);
  out.fill(3 + slots * record_size - out.size());
  Answer(pending.request, pending.request.sub_event + 1, out.view());
  pending.records.clear();
  pending.record_count = 0;
}

// --- The status of all IP base stations as an XML file, for the reports

constexpr char kXmlStatusFile[] = "/tmp/rfps.xml";
constexpr uint8_t kXmlWritten = 0;
constexpr uint8_t kXmlNotWritten = 255;

std::string XmlEscaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '&': escaped += "&amp;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

void AddXmlEntry(Pending& pending, const IpRfpInfoEntry& entry) {
  const RfpRecordImage& record = entry.record;
  const std::string line = Format(
      "  <rfp number=\"%u\" rpn=\"%u\" serial=\"%u\" state=\"%u\" description=\"%s\" hw_pcs=\"%s\" "
      "sw_pcs=\"%s\" build=\"%s\" address=\"%s\" sync=\"%s\" uptime=\"%u\" sync_lost=\"%u\"/>\n",
      record.rfp.value(), record.rpn, record.serial.value(), record.state.value(),
      XmlEscaped(record.description.view()).c_str(), XmlEscaped(record.hw_pcs.view()).c_str(),
      XmlEscaped(record.sw_pcs.view()).c_str(), XmlEscaped(record.build.view()).c_str(),
      AddressText(record.peer).c_str(), SyncText(record).c_str(), entry.statistics.uptime.value(),
      entry.statistics.sync_lost.value());
  pending.records.insert(pending.records.end(), line.begin(), line.end());
}

void OnXmlStatus(Pending& pending, const IpRfpInfoCfm& cfm) {
  for (size_t i = 0; i < std::min<size_t>(cfm.count, cfm.entries.size()); ++i)
    AddXmlEntry(pending, cfm.entries[i]);
  if (!cfm.last) return;
  const std::string file = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rfps>\n" +
                           std::string{wire::AsText(pending.records)} + "</rfps>\n";
  const bool written = ReplaceFile(kXmlStatusFile, file);
  Answer(pending.request, pending.request.sub_event + 1,
         wire::Writer{}.u8(written ? kXmlWritten : kXmlNotWritten).view());
}

void OnList(Pending& pending, const Signal& signal) {
  const auto* cfm = signal.As<IpRfpInfoCfm>();
  if (!cfm) return;
  if (pending.request.sub_event == IP_RFP_XML_STATUS_REQ) return OnXmlStatus(pending, *cfm);
  const bool statistics = signal.sub_event() == IP_RFP_STAT_ALL_cfm;
  const size_t slots = statistics ? kStatisticsRecordsPerMessage : kListRecordsPerMessage;
  const size_t record_size = statistics ? kStatisticsRecordSize : kListRecordSize;
  const size_t count = std::min<size_t>(cfm->count, cfm->entries.size());
  for (size_t i = 0; i < count; ++i) {
    wire::Writer out;
    if (statistics) {
      WriteStatisticsRecord(out, cfm->entries[i]);
    } else {
      WriteListRecord(out, cfm->entries[i]);
    }
    pending.records.insert(pending.records.end(), out.view().begin(), out.view().end());
    if (++pending.record_count == slots) SendList(pending, false, slots, record_size);
  }
  if (cfm->last) SendList(pending, true, slots, record_size);
}

void OnHandovers(Pending& pending, const Signal& signal) {
  const auto* cfm = signal.As<IpRfpHandoversCfm>();
  if (!cfm) return;
  const size_t count = std::min<size_t>(cfm->count, cfm->entries.size());
  wire::Writer out;
  out.u8(cfm->last).le16(count);
  for (size_t i = 0; i < count; ++i) {
    const IpRfpHandoverEntry& entry = cfm->entries[i];
    out.le16(entry.record.rfp);
    Text(out, entry.record.description.view(), kDescriptionSize);
    out.u8(entry.record.rpn).le32(entry.attempted).le32(entry.completed).le32(entry.failed);
  }
  Answer(pending.request, pending.request.sub_event + 1, out.view());
}

std::string PhaseText(uint8_t phase) {
  return phase == RfpNeighbour::kUnknownPhase ? "" : Format("%d", static_cast<int8_t>(phase));
}

// The data of one base station, and the base stations that it hears.
void OnData(const Pending& pending, const Signal& signal) {
  const auto* cfm = signal.As<IpRfpNeighboursCfm>();
  if (!cfm) return;
  const RfpRecordImage& record = cfm->record;
  wire::Reader neighbours{signal.Tail<IpRfpNeighboursCfm>()};
  const size_t count = std::min<size_t>({cfm->count, neighbours.remaining() / sizeof(RfpNeighbour), 255});
  wire::Writer out;
  out.le16(record.rfp);
  Text(out, AddressText(record.peer), 48);
  Text(out, record.description.view(), kDescriptionSize);
  out.u8(record.rpn)
      .u8(record.state)
      .le32(record.capabilities)
      .u8(record.sync_type)
      .u8(record.auto_sync_master);
  out.u8(record.primary_sync_rpn).u8(record.secondary_sync_rpn).u8(record.local_tx_power);
  out.u8(record.external_antenna_mode).u8(count);
  for (size_t i = 0; i < count; ++i) {
    const auto neighbour = neighbours.record<RfpNeighbour>();
    out.u8(neighbour.rpn).u8(neighbour.rssi).u8(neighbour.rssi);
    Text(out, PhaseText(neighbour.phase), 8);
  }
  Answer(pending.request, pending.request.sub_event + 1, out.view());
}

// --- Saving a base station: its record is read, changed and written back whole.

void AnswerRecordResult(const Pending& pending, bool failed) {
  const RfpNo rfp = wire::Reader{pending.request.payload}.le16();
  Answer(pending.request, pending.request.sub_event + 1, wire::Writer{}.le16(rfp).u8(failed ? 1 : 0).view());
}

void WriteChanged(uint32_t context, Pending& pending, const Signal& signal) {
  const auto* cfm = signal.As<IpRfpNeighboursCfm>();
  if (!cfm) return;
  const auto fields = wire::Reader{pending.request.payload}.record<IpRfpSaveReq>();
  RfpRecordImage record = cfm->record;
  record.rfp = fields.rfp;
  record.description = fields.description.view();
  record.rpn = fields.rpn;
  record.sync_type = fields.sync_type;
  record.auto_sync_master = fields.auto_sync_master;
  record.primary_sync_rpn = fields.primary_sync_rpn;
  record.secondary_sync_rpn = fields.secondary_sync_rpn;
  record.local_tx_power = fields.local_tx_power;
  record.external_antenna_mode = fields.external_antenna_mode;
  record.state = fields.disabled ? kIpRfpDisabled : kIpRfpKnown;
  auto write = NewRequest<IpRfpWriteReq>(context, sizeof(record));
  write->count = 1;
  wire::CopyBytes(wire::BytesOf(record), write.tail());
  Ask(std::move(write), IP_RFP_WRITE_req);
}

void Save(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const auto fields = in.record<IpRfpSaveReq>();
  if (!in.ok()) return LogMalformedEmd(request);
  if (fields.rfp < kWiredRfpCount || fields.rfp >= kRfpCount) {
    return Answer(request, request.sub_event + 1, wire::Writer{}.le16(fields.rfp).u8(1).view());
  }
  auto ask = NewRequest<IpRfpNumberReq>(Keep(request));
  ask->rfp = fields.rfp;
  Ask(std::move(ask), IP_RFP_NEIGHBOURS_req);
}

void Restart(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const RfpNo rfp = in.le16();
  const uint16_t command = in.le16();
  if (!in.ok()) return LogMalformedEmd(request);
  auto ask = NewRequest<IpRfpRestartReq>(Keep(request));
  ask->command = command == IpRfpRestartReq::kReboot ? IpRfpRestartReq::kReboot : IpRfpRestartReq::kReconnect;
  ask->first = rfp;
  ask->last = rfp;
  Ask(std::move(ask), IP_RFP_RESTART_req);
}

void Handovers(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const RfpNo rfp = in.le16();
  if (!in.ok()) return LogMalformedEmd(request);
  auto ask = NewRequest<IpRfpHandoversReq>(Keep(request));
  ask->from_rfp = rfp;
  Ask(std::move(ask), IP_RFP_HANDOVERS_req);
}

void UpdateFirmware(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const uint8_t keep_file = in.u8();
  const RfpNo first = in.le16();
  const RfpNo last = in.le16();
  if (!in.ok()) return LogMalformedEmd(request);
  auto ask = NewRequest<IpRfpUpdateReq>(Keep(request));
  ask->first = first;
  ask->last = last;
  ask->http_port = ConfigGetInt("network.http-port", kDefaultHttpPort);
  ask->image_file = kFirmwareImage;
  ask->url_path = kFirmwareUrlPath;
  ask->keep_file = keep_file ? 1 : 0;
  Ask(std::move(ask), IP_RFP_UPDATE_req);
}

// The sync counters are cleared at once; the link server tells only the administration that it is done.
void ClearSyncCounters(const EmdMessage& request) {
  auto ask = NewSignal<IpRfpRequest>();
  ask->requester = {.context = 0, .answer_to = ADMIN_PROCESS_ID};
  Ask(std::move(ask), IP_RFP_CLEAR_SYNC_COUNTERS_req);
  Answer(request, request.sub_event + 1);
}

// --- The settings that all IP base stations share, which the link server follows

constexpr std::string_view kRegions[] = {"Europe", "China", "South America", "Taiwan", "USA"};
constexpr std::string_view kSyncTypes[] = {"radio", "freerunning", "lan"};
constexpr std::string_view kPtpTransports[] = {"l2", "ipv4", "ipv6"};
constexpr uint8_t kFullTxPower = 250;  // mW
// The configuration carries the global transmit power as a level, as the reports and pages show it: 0 the
// base stations' own default, then 0 dBm to 24 dBm in steps of 2 dBm. The key holds it in mW.
constexpr uint8_t kLevelMilliwatts[] = {0, 1, 2, 3, 4, 6, 10, 16, 25, 40, 63, 100, 158, kFullTxPower};
constexpr int kNoPtpMarking = -1;

uint8_t IndexOf(std::span<const std::string_view> choices, std::string_view text, uint8_t fallback = 0) {
  for (size_t i = 0; i < choices.size(); ++i) {
    if (EqualsIgnoreCase(choices[i], text)) return i;
  }
  return fallback;
}

// The level nearest to a power, by their ratio.
uint8_t LevelOfMilliwatts(int milliwatts) {
  if (milliwatts <= 0) return 0;
  const auto distance = [&](uint8_t level) {
    return std::abs(std::log(milliwatts / static_cast<double>(kLevelMilliwatts[level])));
  };
  uint8_t nearest = 1;
  for (uint8_t level = 2; level < std::size(kLevelMilliwatts); ++level) {
    if (distance(level) < distance(nearest)) nearest = level;
  }
  return nearest;
}

uint8_t MilliwattsOfLevel(uint8_t level) {
  return level < std::size(kLevelMilliwatts) ? kLevelMilliwatts[level] : kFullTxPower;
}

std::string_view Choice(std::span<const std::string_view> choices, uint8_t index) {
  return index < choices.size() ? choices[index] : choices.front();
}

void ReadConfiguration(const EmdMessage& request) {
  IpRfpConfiguration configuration{};
  configuration.region = IndexOf(kRegions, ConfigGetString("dect.frequency", "Europe"));
  configuration.allow_new_rfps = ConfigGetBool("security.allow_new_rfp", true);
  configuration.srtp = ConfigGetBool("security.srtp_rfp", false);
  const std::string address = ConfigGetString("rfp.multicast.address");
  configuration.multicast = !address.empty();
  configuration.multicast_address = address.substr(0, sizeof(configuration.multicast_address) - 1);
  configuration.multicast_ttl = ConfigGetInt("rfp.multicast.ttl", 1);
  configuration.global_tx_power = LevelOfMilliwatts(ConfigGetInt("tx_power.rfp", kFullTxPower));
  configuration.default_sync_type = IndexOf(kSyncTypes, ConfigGetString("rfp.default_sync_type", "radio"));
  configuration.ptp_transport = IndexOf(kPtpTransports, ConfigGetString("rfp.ptp.transport", "ipv4"), 1);
  configuration.ptp_tos = ConfigGetInt("rfp.ptp.tos", kNoPtpMarking);
  Answer(request, request.sub_event + 1, wire::BytesOf(configuration));
}

// Without multicast signalling the base stations have no multicast address.
void WriteConfiguration(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const auto configuration = in.record<IpRfpConfiguration>();
  if (!in.ok()) return LogMalformedEmd(request);
  const bool written =
      ConfigSetString("dect.frequency", Choice(kRegions, configuration.region)) &&
      ConfigSetBool("security.allow_new_rfp", configuration.allow_new_rfps) &&
      ConfigSetBool("security.srtp_rfp", configuration.srtp) &&
      ConfigSetString("rfp.multicast.address",
                      configuration.multicast ? configuration.multicast_address.view() : "") &&
      ConfigSetInt("rfp.multicast.ttl", configuration.multicast_ttl) &&
      ConfigSetInt("tx_power.rfp", MilliwattsOfLevel(configuration.global_tx_power)) &&
      ConfigSetString("rfp.default_sync_type", Choice(kSyncTypes, configuration.default_sync_type)) &&
      ConfigSetString("rfp.ptp.transport", Choice(kPtpTransports, configuration.ptp_transport)) &&
      ConfigSetInt("rfp.ptp.tos", static_cast<int16_t>(configuration.ptp_tos.value()));
  Answer(request, request.sub_event + 1, wire::Writer{}.u8(written ? 0 : 1).view());
}

// --- The answers

void OnResult(const Pending& pending, const Signal& signal) {
  const auto* cfm = signal.As<IpRfpResultCfm>();
  if (cfm) Answer(pending.request, pending.request.sub_event + 1, wire::Writer{}.u8(cfm->result).view());
}

void OnRecordResult(const Pending& pending, const Signal& signal) {
  const auto* cfm = signal.As<IpRfpRecordCfm>();
  if (cfm) AnswerRecordResult(pending, cfm->failed != 0);
}

void OnUpdateStatus(const Pending& pending, const Signal& signal) {
  const auto* cfm = signal.As<IpRfpUpdateStatusCfm>();
  if (!cfm) return;
  Answer(pending.request, pending.request.sub_event + 1,
         wire::Writer{}.u8(cfm->running).le16(cfm->current_rfp).le16(cfm->updated).view());
}

// A list answer that is cut short ends the list: the rest would not come either.
template <typename Layout>
bool IsLast(const Signal& signal) {
  const auto* cfm = signal.As<Layout>();
  return !cfm || cfm->last;
}

// Whether the request has all of its answers.
bool Take(uint32_t context, Pending& pending, const Signal& signal) {
  switch (signal.sub_event()) {
    case IP_RFP_INFO_ALL_cfm:
    case IP_RFP_STAT_ALL_cfm: OnList(pending, signal); return IsLast<IpRfpInfoCfm>(signal);
    case IP_RFP_HANDOVERS_cfm: OnHandovers(pending, signal); return IsLast<IpRfpHandoversCfm>(signal);
    case IP_RFP_NEIGHBOURS_cfm:
      if (pending.request.sub_event != IP_RFP_SAVE_REQ) {
        OnData(pending, signal);
        return true;
      }
      WriteChanged(context, pending, signal);
      return false;
    case IP_RFP_WRITE_cfm:
    case IP_RFP_DELETE_cfm:
    case IP_RFP_RESTART_cfm: OnRecordResult(pending, signal); return true;
    case IP_RFP_SYNC_LOOP_cfm:
    case IP_RFP_UPDATE_cfm: OnResult(pending, signal); return true;
    case IP_RFP_UPDATE_STATUS_cfm: OnUpdateStatus(pending, signal); return true;
    default: LogSignalError(signal, "Unexpected answer of the IP base stations' link server"); return true;
  }
}

}  // namespace

bool ServeIpRfpRequest(const EmdMessage& request) {
  switch (request.sub_event) {
    case IP_RFP_LIST_REQ:
    case IP_RFP_XML_STATUS_REQ: AskPlain(request, IP_RFP_INFO_ALL_req); return true;
    case IP_RFP_STATISTICS_REQ: AskPlain(request, IP_RFP_STAT_ALL_req); return true;
    case IP_RFP_HANDOVERS_REQ: Handovers(request); return true;
    case IP_RFP_DATA_REQ: AskForOne(request, IP_RFP_NEIGHBOURS_req); return true;
    case IP_RFP_SAVE_REQ: Save(request); return true;
    case IP_RFP_DELETE_REQ: AskForOne(request, IP_RFP_DELETE_req); return true;
    case IP_RFP_REBOOT_REQ: Restart(request); return true;
    case IP_RFP_SYNC_LOOPS_REQ: AskPlain(request, IP_RFP_SYNC_LOOP_req); return true;
    case IP_RFP_CLEAR_SYNC_REQ: ClearSyncCounters(request); return true;
    case IP_RFP_FIRMWARE_STATUS_REQ: AskPlain(request, IP_RFP_UPDATE_STATUS_req); return true;
    case IP_RFP_FIRMWARE_UPDATE_REQ: UpdateFirmware(request); return true;
    case IP_RFP_CONFIG_WRITE_REQ: WriteConfiguration(request); return true;
    case IP_RFP_CONFIG_READ_REQ: ReadConfiguration(request); return true;
    default: return false;
  }
}

void OnIpRfpAnswer(const Signal& signal) {
  const auto* head = signal.As<IpRfpRequest>();
  if (!head) return;
  const auto found = translation.pending.find(head->requester.context);
  if (found == translation.pending.end()) return;  // given up on, or the client is gone
  if (Take(found->first, found->second, signal)) translation.pending.erase(found);
}

}  // namespace emdd
