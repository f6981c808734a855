/*
 * Plays the base station's side of the link to the server. A Link holds what outlasts a
 * connection, such as the options and the fetched image, and a Session holds what ends with it.
 * Open connects, the start-up message goes out, and the server's acknowledgement brings the
 * station up. After that, frames from TCP and from multicast run through the same dispatcher,
 * which drives the BaseStation, the voice paths and the firmware download. In the other direction,
 * Indicate wraps radio events into MAC messages.
 */
#include "host/radio/ip_base_station.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cstring>
#include <map>

#include "host/radio/ip/download.h"
#include "host/radio/ip/voice_path.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "lib/qsockaddr/socket.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"

namespace radio {
namespace {

using namespace rfp_link;

// Reported for a neighbour that has no entry of its own in the options' levels.
constexpr uint32_t kNeighbourRssi = 40;

// Starts a connection without waiting for it: EINPROGRESS is the usual result, and the stream
// learns later how it went. A local address of family 0 skips the bind and leaves the choice to
// the system.
Fd ConnectFrom(const SockAddr& local, const SockAddr& remote) {
  Fd fd{socket(remote.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (!fd || (local.family() != 0 && bind(fd.get(), local.native(), q_sockaddr_len(local)) != 0)) return {};
  // Small signalling messages go out at once instead of waiting to be merged with later ones.
  SetSocketOption(fd.get(), IPPROTO_TCP, TCP_NODELAY, 1);
  if (connect(fd.get(), remote.native(), q_sockaddr_len(remote)) != 0 && errno != EINPROGRESS) return {};
  return fd;
}

// Gives a socket that receives the group's datagrams, or logs why not and gives an empty one.
Fd JoinGroup(const SockAddr& group) {
  Fd fd{socket(group.family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  group_req request{};
  memcpy(&request.gr_group, group.native(), q_sockaddr_len(group));
  const SockAddr any = SockAddr::Any(group.family(), group.port());
  const int level = group.is_ipv6() ? IPPROTO_IPV6 : IPPROTO_IP;
  // Several base stations of one program listen on the same group and port, which the bind would
  // refuse without SO_REUSEADDR. A failed socket call ends up in the same log line, as the
  // descriptor is tested first.
  if (fd && SetSocketOption(fd.get(), SOL_SOCKET, SO_REUSEADDR, 1) &&
      bind(fd.get(), any.native(), q_sockaddr_len(any)) == 0 &&
      setsockopt(fd.get(), level, MCAST_JOIN_GROUP, &request, sizeof(request)) == 0) {
    return fd;
  }
  LogMessage(kLogError, "Base station cannot join %s: %m", q_sockaddr_to_str(group).c_str());
  return {};
}

// All that a lost link takes with it.
struct Session {
  Stream stream;
  // Where the search for a free RTP port starts; known once the start-up is acknowledged.
  SockAddr lowest_rtp_address;
  // Keyed by the uplane number, which is also the number of the connection in the BaseStation.
  std::map<uint32_t, VoicePath> voice_paths;
  Stream download;

  Fd multicast;
  // Declared after its socket and so destroyed before it: the handler goes while the descriptor is
  // still open.
  IoHandler multicast_readable;
  std::optional<uint32_t> multicast_number;  // of the last datagram
};

}  // namespace

// The connection to the server and its retries. The session pointer is null while the link is
// down, and the message handlers rely on it being set, since messages arrive only through a
// session.
class IpBaseStation::Link {
 public:
  Link(IpBaseStation& base, IpBaseStationOptions given) : options(std::move(given)), base_(base) {}

  // Begins afresh whatever the state was. A connection that cannot even be started is retried like
  // one that is lost later.
  void Open() {
    Close();
    session = std::make_unique<Session>();
    session->stream =
        Stream{ConnectFrom(options.address, options.server),
               {.name = "base station",
                .on_data = ReceiveFrames(kServerFrameLimit,
                                         [this](const Frame& frame) { OnMessage(frame.type, frame.body); }),
                .on_end = [this](StreamEnd) { ComeBackLater(); },
                .on_connected = [this] { SendStartup(); }}};
    if (!session->stream.is_open()) ComeBackLater();
  }

  // Deleting the timer matters as much as dropping the session: a pending retry would bring the
  // link back after PowerOff.
  void Close() {
    DeleteTimer(retry_);
    session.reset();
    base_.SetUp(false);
  }

  // Restarts the uptime and begins to run the image fetched last. An image starting with "14B 7"
  // and a line feed sets sw_pcs to "14B" and build to "7".
  void Boot() {
    boot_time_ = GetClock();
    if (fetched_image.empty()) return;
    // The added space guarantees a second word, so a line of "14B" alone gives an empty build. The
    // string needs a name because the words are views into it.
    const std::string first_line = fetched_image.substr(0, fetched_image.find('\n')) + ' ';
    const std::vector<std::string_view> words = Split(first_line, ' ');
    options.firmware = {std::string{words[0]}, std::string{words[1]}};
  }

  // Without a session the message is dropped, so callers need not ask whether the link is up.
  void Send(Code code, const ProtobufCMessage& message) {
    if (session) session->stream.Send(PackFrame(code, message));
  }

  IpBaseStationOptions options;
  std::unique_ptr<Session> session;
  uint8_t rpn = 0;
  // Kept outside the session, as it has to survive the reconnection that follows a reboot.
  std::string fetched_image;
  unsigned reboots = 0;

 private:
  // Close deletes an earlier timer, so there is one pending retry at most.
  void ComeBackLater() {
    Close();
    retry_ = NewTimeout([this] { Open(); }, options.retry);
  }

  // The first message on a new connection. It carries the firmware version as Boot left it, which
  // is how the server learns that an update has taken effect.
  void SendStartup() {
    pb::Arena arena;
    auto& startup = arena.New(rfp__startup__init);
    PB_SET(startup, serial, options.serial);
    PB_SET(startup, channels, kConnectionCount);
    PB_SET(startup, protocol_version, kProtocolVersion);
    PB_SET(startup, capabilities, options.capabilities);
    startup.hw_pcs = arena.Text(options.hw_pcs);
    startup.sw_pcs = arena.Text(options.firmware.sw_pcs);
    startup.build_no_string = arena.TextUnlessEmpty(options.firmware.build);
    if (options.subnet.family() != 0) startup.subnet = RfpSockAddrToPb(arena, options.subnet);
    Send(kStartup, startup.base);
  }

  // Unpacks the body and passes it to the handler; a body that does not unpack is ignored. The
  // handler gets a reference that is valid only during the call.
  template <typename Message>
  void Handle(pb::Unpacker<Message> unpack, ByteView body, void (Link::*handler)(const Message&)) {
    if (const auto message = pb::Unpack(unpack, body)) (this->*handler)(*message);
  }

  void OnMessage(uint32_t type, ByteView body) {
    switch (type - kProtobufType) {
      case kStartupAck: return Handle(rfp__startup_ack__unpack, body, &Link::OnStartupAck);
      case kShutdown: return Handle(rfp__shutdown__unpack, body, &Link::OnShutdown);
      case kMacData: return Handle(rfp__mac_data__unpack, body, &Link::OnMacData);
      case kUplaneReq: return Handle(rfp__uplane_req__unpack, body, &Link::OnUplaneReq);
      case kUplaneCon: return Handle(rfp__uplane_con__unpack, body, &Link::OnUplaneCon);
      case kUplaneRelease: return Handle(rfp__uplane_release__unpack, body, &Link::OnUplaneRelease);
      case kUplaneRtpDataReq: return Handle(rfp__uplane_rtpdata_req__unpack, body, &Link::OnRtpDataReq);
      case kListNeighbours: return Handle(rfp__list_neighbours__unpack, body, &Link::OnListNeighbours);
      case kStatReq: return Handle(rfp__stat_req__unpack, body, &Link::OnStatReq);
      case kStatClearConnectionsReq: return base_.ClearCounters();
      case kUpdateFirmwareReq: return Handle(rfp__update_firmware_req__unpack, body, &Link::OnUpdateReq);
      default: return;  // settings and counters that a simulated radio has no use for
    }
  }

  // Completes the start-up. The RTP address is the local end of the TCP link with the server's
  // base port, so voice uses the interface that already reaches the server. Without a multicast
  // group, or when joining fails, the station comes up all the same.
  void OnStartupAck(const Rfp__StartupAck& ack) {
    rpn = ack.dect ? ack.dect->rpn : 0;
    session->lowest_rtp_address = q_sockaddr_socket_local(session->stream.fd()).WithPort(ack.rtp_base_port);
    if (ack.multicast_address) session->multicast = JoinGroup(RfpPbToSockAddr(ack.multicast_address));
    if (session->multicast) {
      session->multicast_readable = RegisterIOHandler(
          session->multicast.get(), EPOLLIN, [this](uint32_t) { OnDatagram(); }, "multicast");
    }
    Rfp__LinkInfoInd synchronised = RFP__LINK_INFO_IND__INIT;
    PB_SET(synchronised, link_info_status, RFP__LINK__DECT_SYNC_UP_SELF);
    Send(kLinkInfoInd, synchronised.base);
    // Comes last, so that whatever this sets off finds the session filled in and follows the
    // synchronisation report.
    base_.SetUp(true);
  }

  // An outdated base station stays, to be updated.
  void OnShutdown(const Rfp__Shutdown& shutdown) {
    if (shutdown.reason == RFP__SHUTDOWN__REASON__OUTDATED) return;
    // Boot has to run before the reconnection, so that the next start-up message names the new
    // firmware. For other reasons the link is dropped and retried with the firmware unchanged.
    if (shutdown.reason == RFP__SHUTDOWN__REASON__REBOOT) {
      ++reboots;
      Boot();
    }
    ComeBackLater();
  }

  void OnDatagram() {
    Octets<kServerFrameLimit> buffer;
    const ssize_t size = recv(session->multicast.get(), buffer.data(), buffer.size(), 0);
    const auto frame =
        size > 0 ? pb::Unpack(rfp__multicast_frame__unpack, std::span{buffer}.first(size)) : nullptr;
    if (!frame) return;
    // The first datagram only sets the starting point. If 10 follows 7, the server is told that 8
    // is missing, the 10 is still handled, and 11 is expected next. The count wraps to 0 after the
    // largest 32-bit number.
    const std::optional<uint32_t> last = std::exchange(session->multicast_number, frame->number);
    if (last && frame->number != *last + 1) {
      Rfp__MulticastNack nack = RFP__MULTICAST_NACK__INIT;
      PB_SET(nack, number, *last + 1);
      Send(kMulticastNack, nack.base);
    }
    OnMessage(frame->type, pb::BytesOf(frame->message));
  }

  void OnMacData(const Rfp__MacData& message) {
    wire::Reader sdu{pb::BytesOf(message.sdu)};
    const uint8_t type = sdu.u8();
    // Pages and broadcasts go to no particular connection, so data follows their type at once. In
    // the other messages the second octet is the connection.
    if (type == RFP__MAC__PAGE_REQ_TYPE) return base_.Page(sdu.rest());
    if (type == RFP__MAC__LONGBROADCAST_REQ_TYPE) return base_.LongBroadcast(sdu.rest());
    const uint8_t connection = sdu.u8();
    if (!sdu.ok()) return;
    if (type == RFP__MAC__CON_RES_TYPE) base_.ConnectResponse(connection, sdu.rest());
    if (type == RFP__MAC__CO_DATA_REQ_TYPE) base_.Transmit(connection, sdu.rest());
    if (type == RFP__MAC__DIS_REQ_TYPE) base_.Release(connection);
  }

  // --- Voice paths

  static void Address(auto& answer, const auto& request) {
    PB_SET(answer, uplane, request.uplane);
    PB_SET(answer, context, request.context);
  }

  VoicePath* FindPath(uint32_t uplane) const {
    const auto found = session->voice_paths.find(uplane);
    return found == session->voice_paths.end() ? nullptr : &found->second;
  }

  // Gives the path for this uplane, or null when the number is out of range or no port could be
  // bound.
  VoicePath* NewPath(uint32_t uplane) {
    if (uplane >= kConnectionCount) return nullptr;
    // A repeated request replaces the path, and the old one gives up its port before the new one
    // looks for one.
    session->voice_paths.erase(uplane);
    VoicePath::Handset handset{[this, uplane](ByteView codes) { base_.PlayVoice(uplane, codes); },
                               [this, uplane](MutableBytes codes) { base_.RecordVoice(uplane, codes); }};
    // Built inside the map, since a VoicePath can be neither copied nor moved and its handlers
    // hold its address.
    const auto path = session->voice_paths.try_emplace(uplane, session->lowest_rtp_address, handset).first;
    if (!path->second.is_open()) session->voice_paths.erase(path);
    return FindPath(uplane);
  }

  void OnUplaneReq(const Rfp__UplaneReq& request) {
    const VoicePath* path = NewPath(request.uplane);
    pb::Arena arena;
    auto& cfm = arena.New(rfp__uplane_cfm__init);
    Address(cfm, request);
    PB_SET(cfm, status, path ? RFP__MEDIA_STATUS__SUCCESS : RFP__MEDIA_STATUS__NO_CHANNELS);
    // The candidate array has one element, and this local pointer is that array. It has to live
    // until Send has packed the message.
    Rfp__ICECandidate* candidate = &arena.New(rfp__icecandidate__init);
    if (path) {
      PB_SET(*candidate, component, 1);
      PB_SET(*candidate, transport, RFP__ICECANDIDATE__TRANSPORT__UDP);
      PB_SET(*candidate, type, RFP__ICECANDIDATE__TYPE__HOST);
      candidate->address = RfpSockAddrToPb(arena, path->address());
      cfm.candidates = &candidate;
      cfm.n_candidates = 1;
    }
    Send(kUplaneCfm, cfm.base);
  }

  // Connects a path that an earlier OnUplaneReq has allocated, and answers NOT_ALLOCATED where
  // there is none.
  void OnUplaneCon(const Rfp__UplaneCon& request) {
    VoicePath* path = FindPath(request.uplane);
    if (path) path->Connect(request);
    Rfp__UplaneConAck ack = RFP__UPLANE_CON_ACK__INIT;
    Address(ack, request);
    PB_SET(ack, status, path ? RFP__MEDIA_STATUS__SUCCESS : RFP__MEDIA_STATUS__NOT_ALLOCATED);
    Send(kUplaneConAck, ack.base);
  }

  // A request for an unknown path gets no answer, unlike the other uplane requests.
  void OnRtpDataReq(const Rfp__UplaneRTPDataReq& request) {
    const VoicePath* path = FindPath(request.uplane);
    if (!path) return;
    Rfp__UplaneRTPDataCfm cfm = RFP__UPLANE_RTPDATA_CFM__INIT;
    Address(cfm, request);
    path->Describe(cfm);
    Send(kUplaneRtpDataCfm, cfm.base);
  }

  // Acknowledged even if there was no such path, so a repeated release does no harm.
  void OnUplaneRelease(const Rfp__UplaneRelease& request) {
    session->voice_paths.erase(request.uplane);
    Rfp__UplaneReleaseAck ack = RFP__UPLANE_RELEASE_ACK__INIT;
    PB_SET(ack, uplane, request.uplane);
    Send(kUplaneReleaseAck, ack.base);
  }

  // --- Management

  void OnListNeighbours(const Rfp__ListNeighbours& request) {
    pb::Arena arena;
    auto& reply = arena.New(rfp__list_neighbours_reply__init);
    PB_SET(reply, context, request.context);
    // The array has room for each neighbour, and n_neighbours, which starts at 0, serves as the
    // index while it fills. Neighbours 5 and 6 with a level of 70 for 5 are reported at 70 and 40.
    reply.neighbours = arena.Array<Rfp__Neighbour*>(options.neighbours.size());
    for (const uint8_t heard : options.neighbours) {
      auto& neighbour = arena.New(rfp__neighbour__init);
      PB_SET(neighbour, rpn, heard);
      const auto level = options.levels.find(heard);
      PB_SET(neighbour, rssi, level == options.levels.end() ? kNeighbourRssi : level->second);
      reply.neighbours[reply.n_neighbours++] = &neighbour;
    }
    Send(kListNeighboursReply, reply.base);
  }

  // The uptime runs from the last Boot, so a reconnection alone does not reset it. The
  // synchronisation never fails here, hence the zeros and a time in sync that equals the uptime.
  void OnStatReq(const Rfp__StatReq& request) {
    const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(GetClock() - boot_time_).count();
    const Counters& counters = base_.counters();
    Rfp__StatCfm cfm = RFP__STAT_CFM__INIT;
    PB_SET(cfm, context, request.context);
    PB_SET(cfm, uptime, uptime);
    PB_SET(cfm, active, counters.active);
    PB_SET(cfm, max_active, counters.max_active);
    PB_SET(cfm, released, counters.released);
    PB_SET(cfm, times_busy, counters.times_busy);
    PB_SET(cfm, sync_source_changed, 0);
    PB_SET(cfm, sync_lost, 0);
    PB_SET(cfm, sync_time_lost, 0);
    PB_SET(cfm, sync_time_ok, uptime);
    Send(kStatCfm, cfm.base);
  }

  void ReportUpdate(Rfp__UpdateFirmwareCfm__Status status) {
    Rfp__UpdateFirmwareCfm cfm = RFP__UPDATE_FIRMWARE_CFM__INIT;
    PB_SET(cfm, status, status);
    Send(kUpdateFirmwareCfm, cfm.base);
  }

  // Reports each stage to the server: DOWNLOAD, then WRITE and UPDATED, or else FAILED or
  // IDENTICAL.
  void OnUpdateReq(const Rfp__UpdateFirmwareReq& request) {
    ReportUpdate(RFP__UPDATE_FIRMWARE_CFM__STATUS__DOWNLOAD);
    session->download = StartDownload(pb::TextOf(request.url), std::bind_front(&Link::Install, this));
    // A download that did not begin makes no callback, so its failure is reported from here.
    if (!session->download.is_open()) Install(std::nullopt);
  }

  // Only stores the image; the version in use changes at the next Boot. The comparison is with the
  // image fetched last, and an empty one is refused before it.
  void Install(std::optional<std::string> image) {
    if (!image || image->empty()) return ReportUpdate(RFP__UPDATE_FIRMWARE_CFM__STATUS__FAILED);
    if (*image == fetched_image) return ReportUpdate(RFP__UPDATE_FIRMWARE_CFM__STATUS__IDENTICAL);
    ReportUpdate(RFP__UPDATE_FIRMWARE_CFM__STATUS__WRITE);
    fetched_image = std::move(*image);
    ReportUpdate(RFP__UPDATE_FIRMWARE_CFM__STATUS__UPDATED);
  }

  IpBaseStation& base_;
  Timer retry_;
  std::chrono::milliseconds boot_time_{};
};

IpBaseStation::IpBaseStation(IpBaseStationOptions options)
    : BaseStation(kConnectionCount), link_(std::make_unique<Link>(*this, std::move(options))) {
  PowerOn();
}

// Defined here, where Link is a complete type, as the unique_ptr needs it to be.
IpBaseStation::~IpBaseStation() = default;

// Stays off until PowerOn. The options, the fetched image and the count of reboots are kept.
void IpBaseStation::PowerOff() { link_->Close(); }

// Takes up a fetched image just as a reboot does, but does not add to the count of reboots.
void IpBaseStation::PowerOn() {
  link_->Boot();
  link_->Open();
}

uint8_t IpBaseStation::rpn() const { return link_->rpn; }
const FirmwareVersion& IpBaseStation::firmware() const { return link_->options.firmware; }
const std::string& IpBaseStation::fetched_image() const { return link_->fetched_image; }
unsigned IpBaseStation::reboots() const { return link_->reboots; }
size_t IpBaseStation::voice_paths() const { return link_->session ? link_->session->voice_paths.size() : 0; }

// Sends a radio event as type, connection and data, the layout that OnMacData reads in the other
// direction. A new Indication needs its entry at the same place in the table, which is indexed by
// the value.
void IpBaseStation::Indicate(Indication indication, uint8_t connection, ByteView data) {
  // In the order of Indication.
  constexpr Rfp__Mac kTypes[] = {RFP__MAC__CON_IND_TYPE, RFP__MAC__CO_DATA_IND_TYPE,
                                 RFP__MAC__CO_DTR_IND_TYPE, RFP__MAC__DIS_IND_TYPE};
  pb::Arena arena;
  auto& message = arena.New(rfp__mac_data__init);
  PB_SET(message, sdu,
         arena.Data(
             wire::Writer{}.u8(kTypes[static_cast<size_t>(indication)]).u8(connection).bytes(data).view()));
  link_->Send(kMacData, message.base);
}

}  // namespace radio
