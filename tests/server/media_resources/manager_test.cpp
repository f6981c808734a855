/*
 * Runs the media resource manager between two scripted sides: Resource plays the far end of a TCP
 * link, and neighbours stand for other server processes. In a typical exchange a neighbour's
 * signal reaches the resource as a frame, the resource answers with the context of that frame, and
 * the confirmation goes back to the neighbour. Frames and signals wait until a test takes them, so
 * a leftover answer has to be taken or cleared before the next one of its kind is checked. The
 * fixture starts the manager first; a Resource then connects and announces itself as it is
 * constructed.
 */
#include <netinet/in.h>

#include <algorithm>
#include <functional>

#include "lib/platform/clock.h"
#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "lib/qsockaddr/socket.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/link/media_resource.h"
#include "proto/signal/identities.h"
#include "proto/signal/media_resource.h"
#include "proto/signal/mr_maintenance.h"
#include "proto/signal/system_option.h"
#include "server/core/process_table.h"
#include "tests/support/peers.h"
#include "tests/support/process_test.h"

namespace test {
namespace {

using namespace mr_link;

// The codecs are a bit mask. 0x01 and 0x40, which the tests ask for, lie within it and 0x100 does
// not, and the 0x443 offered in AnswerAllocation comes out as 0x443 & 0x43 = 0x43.
constexpr uint32_t kCodecs = 0x43;
// The value is added to the loopback address: kLocal adds 0, and kRemote adds 1, which makes
// 127.0.0.2.
enum Where { kLocal, kRemote };
enum Form { kProtobuf, kRaw };

// The other end of the link, played by the test. A remote one connects from another loopback address.
class Resource {
 public:
  // Connecting and starting up are one step, so a test can take the manager's answer right after
  // construction. The link's callback holds `this`, so a Resource must stay where it was built.
  Resource(uint32_t serial, Where where, Form form = kProtobuf, uint32_t codecs = kCodecs) {
    Fd socket{::socket(AF_INET, SOCK_STREAM, 0)};
    const SockAddr own = SockAddr::FromIpv4(kLoopbackIpv4 + where);
    const SockAddr server = SockAddr::FromIpv4(kLoopbackIpv4, kPort);
    // Without the bind, connect would leave the source address to the system, and a remote
    // resource could not be told from a local one.
    EXPECT_EQ(bind(socket.get(), own.native(), sizeof(sockaddr_in)), 0);
    EXPECT_EQ(connect(socket.get(), server.native(), sizeof(sockaddr_in)), 0);
    link_ = Stream{
        std::move(socket),
        {.name = "resource", .on_data = ReceiveFrames(kServerFrameLimit - 1, [this](const Frame& frame) {
                               frames_.emplace(frame.type, wire::ToBytes(frame.body));
                             })}};
    RawStartup raw{.protocol_version = 5, .serial = serial, .channels = 32, .codecs = codecs};
    raw.sw_pcs = "PCS01A_";
    pb::Arena arena;
    auto& startup = arena.New(media_resource__startup__init);
    PB_SET(startup, serial, serial);
    // The raw form announces 32 channels and this one 40; the test that counts them finds 32 lids
    // for a resource that announced 40.
    PB_SET(startup, channels, 40);
    PB_SET(startup, codecs, codecs);
    startup.hw_pcs = startup.sw_pcs = arena.Text("PCS01A_");
    Send(form == kRaw ? MakeFrame(kStartup, wire::BytesOf(raw)) : PackFrame(kStartup, startup.base));
  }

  void Send(ByteView frame) {
    link_.Send(frame);
    Settle();
  }

  // Takes the oldest frame of the type, as a multimap keeps equal keys in the order they came, and
  // removes it, so a second call finds the next one or nothing. The order between frames of
  // different types is not kept.
  std::optional<Bytes> TakeRaw(uint32_t type) {
    Settle();
    auto node = frames_.extract(type);
    return node ? std::optional{std::move(node.mapped())} : std::nullopt;
  }

  template <typename Message>
  pb::Unpacked<Message> Take(Code code, pb::Unpacker<Message> unpack) {
    // Protocol buffer frames have kProtobufType added to their code, so raw ones are not found
    // here. A null result means that no such frame came or that its body did not unpack.
    const auto body = TakeRaw(kProtobufType + code);
    return body ? pb::Unpack(unpack, *body) : nullptr;
  }

  void ReportLoad(float load) {
    MediaResource__SwitchLoadInd ind = MEDIA_RESOURCE__SWITCH_LOAD_IND__INIT;
    PB_SET(ind, switch_load, load);
    Send(PackFrame(kSwitchLoadInd, ind.base));
  }

  // False when no channel was asked for.
  bool AnswerAllocation(uint32_t status, uint32_t resource_id = 16) {
    const auto request = Take(kAllocateReq, media_resource__allocate_req__unpack);
    if (!request) return false;
    MediaResource__AllocateCfm cfm = MEDIA_RESOURCE__ALLOCATE_CFM__INIT;
    PB_SET(cfm, context, request->context);
    PB_SET(cfm, status, status);
    PB_SET(cfm, resource_id, resource_id);
    PB_SET(cfm, codecs, 0x443);
    pb::Arena arena;
    cfm.internal_address = SockAddrToPb(arena, SockAddr::FromIpv4(kLoopbackIpv4, 57000));
    Send(PackFrame(kAllocateCfm, cfm.base));
    return true;
  }

  bool connected() const { return link_.is_open(); }

 private:
  Stream link_;
  std::multimap<uint32_t, Bytes> frames_;
};

class MediaResources : public ProcessTest {
 protected:
  // `prepare` runs before the manager reads its settings.
  explicit MediaResources(const std::function<void()>& prepare = {}) {
    RegisterServerProcesses({MR_MANAGE_PROCESS_ID});
    // Without this reference file the manager accepts a card whatever firmware it reports, so one
    // left by another test must not stay.
    RemoveFile("/etc/swpcs_mrc");
    if (prepare) prepare();
    Start();
  }

  void Allocate(uint32_t context = 7, uint32_t codecs = 1) {
    auto request = NewSignal<MrAllocateReq>();
    request->context = context;
    request->codecs = codecs;
    hl_me_.Send(std::move(request), MR_MANAGE_PROCESS_ID);
  }

  // Runs the whole exchange, so the manager has to choose this very resource, and no older
  // MrAllocateCfm may wait in hl_me_: its lid would be returned instead.
  MrLid AllocateOn(Resource& resource) {
    Allocate();
    EXPECT_TRUE(resource.AnswerAllocation(kMrSuccess));
    return hl_me_.Take<MrAllocateCfm>()->lid;
  }

  void FreeSession(MrLid lid, uint32_t context) {
    auto request = NewSignal<MrSessionFreeReq>();
    request->context = context;
    request->lid = lid;
    sip_.Send(std::move(request), MR_MANAGE_PROCESS_ID);
  }

  // Members are initialised before the constructor's body, so both neighbours are there when Start
  // runs.
  Neighbour& hl_me_ = Script(HL_ME_PROCESS_ID);
  Neighbour& sip_ = Script(PROTOCOL_HANDLER_PROCESS_ID);
};

TEST_F(MediaResources, BothFormsOfStartupAreAcknowledgedUnlessNewcomersAreRefused) {
  Resource local{1, kLocal, kRaw}, remote{2, kRemote};
  for (Resource* resource : {&local, &remote}) {
    const auto ack = resource->Take(kStartupAck, media_resource__startup_ack__unpack);
    ASSERT_TRUE(ack);
    EXPECT_EQ(std::tuple(ack->internal_rtp_port_base, ack->external_rtp_port_base,
                         ack->external_rtp_port_count, ack->signaling_tos, ack->signaling_vlan_cos),
              std::tuple(57000U, 58000U, 512U, 96U, 3U));
    EXPECT_STREQ(ack->servers[0], "127.0.0.1");
    EXPECT_EQ(ack->has_datetime, resource == &remote);
    EXPECT_EQ(ack->remote_syslog != nullptr, resource == &remote);
  }

  ConfigSetBool("security.allow_new_media_resource", false);
  ConfigSetString("redundancy.mode", "slave");
  EXPECT_STREQ(local.Take(kServerList, media_resource__server_list__unpack)->servers[1], "127.0.0.1");
  Resource stranger{3, kRemote, kRaw};
  EXPECT_EQ(wire::ToHex(stranger.TakeRaw(kShutdown).value()), "0000000000000078");
  EXPECT_FALSE(stranger.connected());
}

TEST_F(MediaResources, AStartupAckThatCannotBeSentLeavesTheResourceOut) {
  ConfigSetString("redundancy.mode", "slave");
  // A peer name of 2100 characters goes into the acknowledgement and takes it over the link's
  // limit.
  ConfigSetString("redundancy.peer", std::string(2100, 'p'));
  Resource resource{1, kRemote};
  EXPECT_TRUE(RunUntil([&] { return !resource.connected(); }));
  EXPECT_TRUE(Logged("too large"));
  EXPECT_TRUE(Logged("MR0: StartupAck not sent: link closed"));
  Allocate();
  auto cfm = hl_me_.Take<MrAllocateCfm>();
  ASSERT_TRUE(cfm) << "a channel was asked of it";
  EXPECT_EQ(cfm->status, kMrNoChannels);
}

TEST_F(MediaResources, TheLeastLoadedRemoteOneIsChosen) {
  Allocate();
  EXPECT_EQ(hl_me_.Take<MrAllocateCfm>()->status, kMrNoChannels);

  Resource local{1, kLocal}, card{0x02050001, kRemote}, other{3, kRemote};
  // A resource with a lower load wins: 0.5 beats 1 here, and 0.25 beats 0.5 later. The local one
  // has reported no load, yet it is passed over for the remote ones.
  card.ReportLoad(0.5);
  other.ReportLoad(1);
  Allocate();
  ASSERT_TRUE(card.AnswerAllocation(kMrSuccess));
  auto cfm = hl_me_.Take<MrAllocateCfm>();
  // The lids run on across the resources in blocks of 32: the local one came first and has 0 to
  // 31, so the first channel of the card is 32.
  EXPECT_EQ(cfm->lid, 32U);
  // The upper half of the card's serial, 0x0205, and the resource id 16, which is 0x0010, make up
  // the address.
  EXPECT_EQ(cfm->backplane_address, 0x02050010U);
  EXPECT_EQ(cfm->codecs, kCodecs);
  EXPECT_EQ(cfm->rtp_address.family(), AF_UNSPEC) << "the session's candidates have it";

  other.ReportLoad(0.25);
  Allocate();
  ASSERT_TRUE(other.AnswerAllocation(kMrConnectivityFailed));
  cfm = hl_me_.Take<MrAllocateCfm>();
  EXPECT_EQ(cfm->status, kMrConnectivityFailed);
  EXPECT_EQ(cfm->lid, kNoMrLid);
}

// Only a resource that has one of the asked codecs can lend the channel; of equal ones, the first to have
// come.
TEST_F(MediaResources, OfThoseWithTheCodecTheFirstOfEqualOnesIsChosen) {
  Resource other_codecs{1, kRemote, kProtobuf, 0x02}, first{2, kRemote}, second{3, kRemote};
  // Two rounds, because a channel lent in the first must not change who is chosen in the second
  // while the reported loads are equal.
  for (int i = 0; i < 2; ++i) {
    Allocate(7, 0x40);
    EXPECT_TRUE(first.AnswerAllocation(kMrSuccess, 16 + i)) << i;
    EXPECT_FALSE(second.AnswerAllocation(kMrSuccess)) << "its score is no higher";
  }
  first.ReportLoad(0.25);
  Allocate(7, 0x40);
  EXPECT_TRUE(second.AnswerAllocation(kMrSuccess));
  EXPECT_FALSE(other_codecs.AnswerAllocation(kMrSuccess));

  // The confirmations of the three allocations above still wait, and one of them would be taken
  // for the answer to context 8.
  hl_me_.received().clear();
  Allocate(8, 0x100);
  EXPECT_EQ(hl_me_.Take<MrAllocateCfm>()->status, kMrNoChannels);
  EXPECT_TRUE(Logged("No free channels on 3 connected Mediaresources."));
}

TEST_F(MediaResources, ARefusalOrARepeatedAnswerLeavesThirtyTwoChannels) {
  Resource resource{1, kLocal};
  Allocate();
  resource.AnswerAllocation(kMrTimeout);
  auto release = NewSignal<MrReleaseReq>();
  // Drops the confirmation of the refused request; AllocateOn would otherwise take it and return
  // its lid.
  hl_me_.received().clear();
  release->lid = AllocateOn(resource);
  hl_me_.Send(std::move(release), MR_MANAGE_PROCESS_ID);
  MediaResource__FreeCfm cfm = MEDIA_RESOURCE__FREE_CFM__INIT;
  PB_SET(cfm, context, resource.Take(kFreeReq, media_resource__free_req__unpack)->context);
  for (int i = 0; i < 2; ++i) resource.Send(PackFrame(kFreeCfm, cfm.base));

  // Lids come lowest first, and 32 requests succeed. A channel lost to the refusal would end the
  // run early, and one freed twice by the repeated confirmation would let the request after the
  // loop succeed.
  for (MrLid lid = 0; lid < 32; ++lid) EXPECT_EQ(AllocateOn(resource), lid);
  Allocate();
  EXPECT_EQ(hl_me_.Take<MrAllocateCfm>()->status, kMrNoChannels);
}

TEST_F(MediaResources, ALostLinkAnswersAllThatWasOutstanding) {
  Resource first{1, kRemote};
  for (int i = 0; i < 3; ++i) AllocateOn(first);
  Allocate(99);
  // Three kinds of debt are open now: the channels 0 to 2 in use, an allocation with context 99,
  // and the freeing of lid 1 with context 41. The new link with the same serial then makes the
  // manager settle them.
  FreeSession(1, 41);

  Resource again{1, kRemote};
  EXPECT_FALSE(first.connected());
  for (MrLid lid = 0; lid < 3; ++lid) EXPECT_EQ(hl_me_.Take<MrChannelLostInd>()->lid, lid);
  EXPECT_EQ(hl_me_.Take<MrAllocateCfm>()->context, 99U);
  FreeSession(2, 42);
  for (const uint32_t context : {41, 42}) EXPECT_EQ(sip_.Take<MrSessionFreeCfm>()->context, context);
}

TEST_F(MediaResources, ASessionsParametersTravelBothWays) {
  Resource resource{1, kRemote};
  auto config = NewSignal<MrConfigReq>();
  config->context = 4711;
  config->lid = AllocateOn(resource);
  config->srtp = 1;
  // A length of 99 is cut to 4, as the request that reaches the resource shows, while a receiving
  // length left at zero goes out as a field that is present but empty.
  config->send_mki_length = 99;
  config->ice.candidate_count = 1;
  const MrIceCandidate host{
      .component = 2, .priority = 0xFFFFFFFF, .address = q_sockaddr_from_str("2001:db8::1")->WithPort(4000)};
  config->ice.candidates[0] = host;
  sip_.Send(std::move(config), MR_MANAGE_PROCESS_ID);
  const auto request = resource.Take(kConfigReq, media_resource__config_req__unpack);
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->has_recv_mki && request->recv_mki.len == 0 && request->send_mki.len == 4);
  EXPECT_EQ(request->n_rtp_map, 8U);

  MediaResource__SessionNewCfm answer = MEDIA_RESOURCE__SESSION_NEW_CFM__INIT;
  answer.has_resource_id = answer.has_session_id = answer.has_status = 1;
  PB_SET(answer, context, request->context);
  // The candidate is echoed, so it is converted for the link and back again, and the byte
  // comparison below shows a loss in either direction. The pointer is borrowed, so `request` has
  // to live until the frame is packed.
  answer.ice = request->ice;
  resource.Send(PackFrame(kSessionNewCfm, answer.base));
  auto cfm = sip_.Take<MrSessionNewCfm>();
  ASSERT_TRUE(cfm);
  EXPECT_EQ(cfm->context, 4711U);
  EXPECT_EQ(wire::ToHex(wire::BytesOf(cfm->ice.candidates[0])), wire::ToHex(wire::BytesOf(host)));

  resource.Send(MakeFrame(kProtobufType + kSessionNewCfm, Bytes{0xFF}));
  EXPECT_TRUE(Logged("Media resource failed to unpack SESSION_NEW_CFM message"));
  EXPECT_TRUE(resource.connected());
}

// Thirty IPv6 candidates with their related addresses make a request that the link cannot carry: those of the
// lowest priority stay behind, and the rest go in their order.
TEST_F(MediaResources, ARequestTooLargeForTheLinkLeavesOutTheLeastLikelyCandidates) {
  Resource resource{1, kRemote};
  const MrLid lid = AllocateOn(resource);
  MrIceInfo ice{.enabled = 1, .candidate_count = 30};
  std::vector<uint32_t> priorities;
  // 7 and 30 have no common factor, so (i * 7) % 30 gives 30 different values: 0, 7, 14, 21, 28, 5
  // and so on.
  for (uint32_t i = 0; i < ice.candidates.size(); ++i) {
    const SockAddr address = *q_sockaddr_from_str(Format("2001:db8::%u", i + 1));
    ice.candidates[i] = {.component = 1 + i % 2,
                         .priority = 2000000000 + (i * 7) % 30,  // each its own, in no order
                         .address = address.WithPort(4000 + i),
                         .type = MrIceCandidate::kServerReflexive,
                         .related_address = address.WithPort(6000 + i)};
    ice.candidates[i].foundation = Format("%u", 1000 + i);
    priorities.push_back(ice.candidates[i].priority);
  }
  const auto kept = [&](const MediaResource__ICE& sent) {
    std::vector<uint32_t> sent_priorities;
    for (size_t i = 0; i < sent.n_candidates; ++i) sent_priorities.push_back(sent.candidates[i]->priority);
    return sent_priorities;
  };
  // The highest `count`, in the order in which they came.
  const auto highest = [&](size_t count) {
    // The priority in place `count` is the threshold. With 28 kept, sorted[27] is 2000000002, and
    // as no priority occurs twice, exactly 28 pass. The count has to be at least 1.
    std::vector<uint32_t> sorted = priorities;
    std::ranges::sort(sorted, std::greater{});
    std::vector<uint32_t> chosen;
    std::ranges::copy_if(priorities, std::back_inserter(chosen),
                         [&](uint32_t priority) { return priority >= sorted[count - 1]; });
    return chosen;
  };

  auto session = NewSignal<MrSessionNewReq>();
  session->lid = lid;
  session->ice = ice;
  sip_.Send(std::move(session), MR_MANAGE_PROCESS_ID);
  const auto session_request = resource.Take(kSessionNewReq, media_resource__session_new_req__unpack);
  ASSERT_TRUE(session_request);
  const size_t sent = session_request->ice->n_candidates;
  EXPECT_GT(sent, 20U);
  EXPECT_LT(sent, 30U);
  EXPECT_EQ(kept(*session_request->ice), highest(sent));

  auto config = NewSignal<MrConfigReq>();
  config->lid = lid;
  config->srtp = 1;
  config->ice = ice;
  sip_.Send(std::move(config), MR_MANAGE_PROCESS_ID);
  const auto config_request = resource.Take(kConfigReq, media_resource__config_req__unpack);
  ASSERT_TRUE(config_request);
  EXPECT_LT(PackFrame(kConfigReq, config_request->base).size(), kServerFrameLimit);
  EXPECT_EQ(kept(*config_request->ice), highest(config_request->ice->n_candidates));
  EXPECT_LE(config_request->ice->n_candidates, sent) << "the keys and the codecs take their room";
  EXPECT_TRUE(Logged("MR_CONFIG_req: "));
}

// The firmware download of a handset finds its job by the handset's address.
TEST_F(MediaResources, SuotaAnswersCarryTheHandsetInBothAddresses) {
  Neighbour& suota = Script(APP_CC_SUOTA_PROCESS_ID);
  Resource resource{1, kRemote};
  const Ppid ppid = 0x123;
  auto request = NewSignal<MrSuotaConfigReq>(wire::Writer{}.text("/fw/image.bin").view());
  // The low part of the context is the ppid, from which the answers get the handset's address; the
  // 0x50000 above it must not find its way into that address.
  request->context = 0x50000 | ppid;
  request->lid = AllocateOn(resource);
  request->payload_size = 0x10040;
  request->http_port = 80;
  suota.Send(std::move(request), MR_MANAGE_PROCESS_ID);
  const auto config = resource.Take(kSuotaConfigReq, media_resource__suota_config_req__unpack);
  ASSERT_TRUE(config);
  // The size goes out as its low 16 bits, 0x10040 & 0xFFFF = 0x40, and port 80, the usual one for
  // HTTP, is left out.
  EXPECT_EQ(std::tuple(std::string{config->path}, config->payload_size, config->has_port),
            std::tuple("/fw/image.bin", 0x40U, 0));

  MediaResource__SuotaConfigCfm cfm = MEDIA_RESOURCE__SUOTA_CONFIG_CFM__INIT;
  PB_SET(cfm, context, config->context);
  resource.Send(PackFrame(kSuotaConfigCfm, cfm.base));
  MediaResource__SuotaStatusInd ind = MEDIA_RESOURCE__SUOTA_STATUS_IND__INIT;
  PB_SET(ind, context, config->context);
  PB_SET(ind, status, MEDIA_RESOURCE__SUOTA_STATUS_IND__SUOTA_STATUS__SUOTA_DOWNLOAD_OK);
  PB_SET(ind, percent, 40);
  resource.Send(PackFrame(kSuotaStatusInd, ind.base));
  for (const Signal& answer : {suota.Take(MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_SUOTA_CONFIG_cfm),
                               suota.Take(MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_SUOTA_STATUS_ind)}) {
    EXPECT_EQ(GetPpAddress(answer.header()), PpidToPmid(ppid));
    EXPECT_EQ(GetTracePmid(answer.header()), PpidToPmid(ppid));
  }
}

class MediaResourcesWithMusic : public MediaResources {
 protected:
  // The manager reads its settings as it starts, so this one is made in `prepare`; in a test's
  // body it would come after the start.
  MediaResourcesWithMusic() : MediaResources([] { ConfigSetBool("sip.music_on_hold", true); }) {}
};

// What the system hands to the resources: the clock and the music to those that do not share the server's
// own, a reset of the statistics to all.
TEST_F(MediaResourcesWithMusic, TheClockAndTheMusicGoToTheRemoteOnesAndAResetToAll) {
  Resource local{1, kLocal}, remote{2, kRemote};
  { Resource gone{3, kRemote}; }
  Neighbour& options = Script(SYSTEM_OPTION_PROCESS_ID);
  options.Send(NewSignal(), MR_MANAGE_PROCESS_ID, SYSTEM_OPTION_PRIMITIVE, SYSTEM_TIME_SET_ind);
  EXPECT_FALSE(local.TakeRaw(kProtobufType + kSetTime));
  const auto time = remote.Take(kSetTime, media_resource__set_time__unpack);
  ASSERT_TRUE(time && time->has_server_time);
  const auto* words = wire::View<ServerTime>(pb::BytesOf(time->server_time));
  ASSERT_TRUE(words);
  EXPECT_NEAR(words->seconds.value(), platform::WallNow() / 1s, 2);
  EXPECT_LT(words->microseconds.value(), 1'000'000U);

  const auto music = [&](Resource& resource) {
    return resource.Take(kMohLoadReq, media_resource__moh_load_req__unpack);
  };
  Neighbour& emdd = Script(APP_EMD_PROCESS_ID);
  emdd.Send(NewSignal(), MR_MANAGE_PROCESS_ID, MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_MOH_LOAD_req);
  auto request = music(remote);
  ASSERT_TRUE(request);
  EXPECT_EQ(std::tuple(request->moh_path, request->has_http_port), std::tuple(nullptr, 0)) << "no music yet";
  MakeDirectories("/data/lib/qgap/moh");
  ::WriteFile("/data/lib/qgap/moh/chimes.wav", "RIFF");
  ConfigSetInt("network.http-port", 8080);
  emdd.Send(NewSignal(), MR_MANAGE_PROCESS_ID, MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_MOH_LOAD_req);
  request = music(remote);
  ASSERT_TRUE(request && request->moh_path);
  EXPECT_EQ(std::tuple(std::string{request->moh_path}, request->http_port),
            std::tuple("upload/moh/moh.wav", 8080U));
  EXPECT_FALSE(music(local));

  emdd.Send(NewSignal(), MR_MANAGE_PROCESS_ID, MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_STAT_RESET_req);
  for (Resource* resource : {&local, &remote}) EXPECT_TRUE(resource->TakeRaw(kProtobufType + kStatResetReq));

  auto load = NewSignal<MrLoadReq>();
  load->context = 5;
  load->reply_process = APP_EMD_PROCESS_ID;
  emdd.Send(std::move(load), MR_MANAGE_PROCESS_ID);
  auto cfm = emdd.Take<MrLoadCfm>();
  ASSERT_TRUE(cfm);
  // The resource `gone` closed its link at once but is still known, hence two running and one not.
  EXPECT_EQ(std::tuple(cfm->context.value(), cfm->running.value(), cfm->not_running.value()),
            std::tuple(5U, 2U, 1U));
}

TEST_F(MediaResources, StatisticsComeInTwoSignalsAfterASecondWhenOneIsSilent) {
  // A deque builds its elements in place and leaves them there as it grows at the end; a vector
  // would have to move them, and the link's callback holds `this`.
  std::deque<Resource> resources;
  for (uint32_t serial = 1; serial <= 41; ++serial) resources.emplace_back(serial, kRemote);
  auto request = NewSignal<MrStatReq>();
  request->reply_process = HL_ME_PROCESS_ID;
  hl_me_.Send(std::move(request), MR_MANAGE_PROCESS_ID, MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_STAT_req);
  // Resource 0 stays silent, so the manager cannot finish early and has to wait the full second.
  // The others send their index as uptime, so the 40 in the last entry marks the 41st resource.
  for (size_t i = 1; i < resources.size(); ++i) {
    MediaResource__StatCfm cfm = MEDIA_RESOURCE__STAT_CFM__INIT;
    cfm.has_context = cfm.has_active = cfm.has_max_active = cfm.has_released = cfm.has_times_busy = 1;
    PB_SET(cfm, uptime, i);
    resources[i].Send(PackFrame(kStatCfm, cfm.base));
  }
  Advance(999ms);
  EXPECT_TRUE(hl_me_.received().empty());
  Advance(1ms);
  ASSERT_EQ(hl_me_.received().size(), 2U);
  const Signal& last = hl_me_.received()[1];
  EXPECT_EQ(hl_me_.received()[0].size(), 8056U);
  EXPECT_EQ(last.size(), 6136U);
  EXPECT_TRUE(last.As<MrStatCfm>()->last && last.As<MrStatCfm>()->count == 1);
  EXPECT_EQ(wire::View<MrStatEntry>(last.Tail<MrStatCfm>())->load.uptime, 40U);
}

TEST_F(MediaResources, ACardKeepsItsSerialNumber) {
  Neighbour& link = Script(IF_MULTILINK_PROCESS_ID);
  const auto start = [&](uint8_t shelf, uint8_t card) {
    auto request = NewSignal<MrStartupReq>();
    request->header.OrgSrcShelfNo = shelf;
    request->header.OrgSrcCardNo = card;
    Script(QAP_IF_MR_PROCESS_ID).Send(std::move(request), MR_MANAGE_PROCESS_ID);
    return wire::Reader{link.Take(LINK_WRAPPER_EVENT, kUnset).payload()}.record<MrStartupCfm>();
  };
  const MrStartupCfm first = start(2, 5);
  // Shelf 2 and card 5 become 0x0205 in the upper half of the key, the form in which a card's
  // serial appears in the other tests.
  EXPECT_EQ(first.yourkey >> 16, 0x0205U);
  EXPECT_EQ(first.server_ipv4.view(), kServerAddress);
  EXPECT_EQ(start(2, 5).yourkey, first.yourkey);
  EXPECT_EQ(start(9, 5).status, 1U);
  EXPECT_EQ(start(2, 9).status, 2U);
}

TEST_F(MediaResources, OnlyACardWithOtherFirmwareGetsTheImage) {
  std::string image;
  // 251 is prime, so blocks whose size is no multiple of it start at different points of the
  // pattern, and one that is lost, repeated or out of order shows in the comparison.
  for (int i = 0; i < 2'500'000; ++i) image += static_cast<char>(i % 251);
  ::WriteFile("/lib/firmware/vxr5400-mrc-flash.bin", image);
  EXPECT_TRUE(Resource(0x01010000, kRemote).TakeRaw(kProtobufType + kSetTime)) << "there is no reference";
  ::WriteFile("/etc/swpcs_mrc", "PCS01A_longer 17\n");
  // The card reports "PCS01A_", and a reference that merely begins with this counts as the same
  // firmware, so the card is taken in as usual.
  EXPECT_TRUE(Resource(0x01010000, kRemote).TakeRaw(kProtobufType + kSetTime));

  ::WriteFile("/etc/swpcs_mrc", "PCS02A_\n");
  for (const auto& [form, size] :
       {std::pair{kRaw, image.size()}, {kRaw, size_t{2300}}, {kProtobuf, size_t{2300}}}) {
    SCOPED_TRACE(form == kRaw ? "raw" : "protocol buffers");
    const uint32_t type_offset = form == kRaw ? 0 : kProtobufType;
    ::WriteFile("/lib/firmware/vxr5400-mrc-flash.bin", image.substr(0, size));
    Resource card{0x01010000, kRemote, form};
    ASSERT_TRUE(card.TakeRaw(type_offset + kCardUpdateFirmwareReq));
    // The card asks for each block; the answer is a status and the block's data.
    const auto next = [&] {
      MediaResource__CardUpdateInd ind = MEDIA_RESOURCE__CARD_UPDATE_IND__INIT;
      ind.status = kUpdateBlock;
      card.Send(form == kRaw ? MakeFrame(kCardUpdateInd, Bytes{0, 0, 0, 1})
                             : PackFrame(kCardUpdateInd, ind.base));
      const Bytes body = card.TakeRaw(type_offset + kCardUpdateRes).value_or(Bytes{});
      if (form == kProtobuf) {
        // An answer that does not unpack gives the status 0, on which the loop below stops instead
        // of asking again and again.
        const auto res = pb::Unpack(media_resource__card_update_res__unpack, body);
        return res ? std::pair{res->status, std::string{wire::AsText(pb::BytesOf(res->data))}}
                   : std::pair{0U, std::string{}};
      }
      wire::Reader in{body};
      const uint32_t status = in.record<RawCardUpdateRes>().status;
      return std::pair{status, std::string{wire::AsText(in.rest())}};
    };
    std::string received;
    size_t blocks = 0;
    // The step runs after the body and sees the status just received. A block adds one; the
    // closing kUpdateImageEnd adds none, nor does the first value, which merely opens the loop.
    for (uint32_t status = kUpdateBlock; status != kUpdateImageEnd; blocks += status == kUpdateBlock) {
      const auto [answer, data] = next();
      ASSERT_NE(answer, 0U);
      status = answer;
      received += data;
    }
    EXPECT_TRUE(received == image.substr(0, size));
    EXPECT_EQ(blocks, (size + kUpdateBlockSize - 1) / kUpdateBlockSize);
    // After the end of the image the card asks for nothing more; the order to burn comes by
    // itself.
    const Bytes burn = card.TakeRaw(type_offset + kCardUpdateRes).value_or(Bytes{});
    EXPECT_EQ(form == kRaw ? wire::Reader{burn}.be32()
                           : pb::Unpack(media_resource__card_update_res__unpack, burn)->status,
              kUpdateBurn);
  }
}

TEST_F(MediaResources, TracesAndEngineeringDataAreFetchedByTftp) {
  MakeDirectories("/tmp/card");
  ::WriteFile("/tmp/card/tcpdump.cap", "packets");
  ::WriteFile("/tmp/card/mr_eng.tar.gz", "archive");
  const Program server{{"dnsmasq", "-d", "-C", "/dev/null", "--port=0", "--enable-tftp",
                        "--tftp-root=/tmp/card", "--bind-interfaces", "--listen-address=127.0.0.2"}};
  ASSERT_TRUE(WaitUntil([] { return UdpPortIsBound(69); }));
  Resource good{0x02050001, kRemote}, failing{0x02060001, kRemote};

  auto trace = NewSignal<MrPcapTraceReq>();
  trace->reply_process = HL_ME_PROCESS_ID;
  trace->action = MrPcapTraceReq::kFetch;
  hl_me_.Send(std::move(trace), MR_MANAGE_PROCESS_ID);
  Advance(2s);
  ASSERT_TRUE(hl_me_.Await<MrPcapTraceCfm>());
  EXPECT_EQ(::ReadFile("/tmp/tcpdump/mr_0205.cap"), "packets");

  const auto answer = [](Resource& resource, uint32_t context, bool succeeded) {
    MediaResource__EngDataCfm cfm = MEDIA_RESOURCE__ENG_DATA_CFM__INIT;
    PB_SET(cfm, context, context);
    PB_SET(cfm, status, !succeeded);
    resource.Send(PackFrame(kEngDataCfm, cfm.base));
  };
  const auto asked = [](Resource& resource) {
    return resource.Take(kEngDataReq, media_resource__eng_data_req__unpack)->context;
  };
  auto clean_up = NewSignal<MrEngDataReq>();
  clean_up->action = MrEngDataReq::kCleanUp;
  hl_me_.Send(std::move(clean_up), MR_MANAGE_PROCESS_ID);
  const uint32_t replaced = asked(good);
  // Taken away so that the later asked(failing) gets the context of the collection and not that of
  // the clean-up.
  asked(failing);
  auto collect = NewSignal<MrEngDataReq>();
  collect->directory = "/tmp/eng_mr";
  hl_me_.Send(std::move(collect), MR_MANAGE_PROCESS_ID);
  answer(good, replaced, false);  // late, for the request that the collection replaced
  answer(good, asked(good), true);
  const uint32_t failing_context = asked(failing);
  for (int i = 0; i < 2; ++i) answer(failing, failing_context, false);
  Advance(4s);
  // The last three words are the resources asked, the successes and the failures: 2, 1 and 1. The
  // failure sent twice counts once, and the late answer to the clean-up does not count.
  EXPECT_EQ(wire::ToHex(hl_me_.Await<MrEngDataCfm>().payload()),
            "00000000"
            "00000002"
            "00000001"
            "00000001");
  EXPECT_EQ(::ReadFile("/tmp/eng_mr/mr_eng_0205.tar.gz"), "archive");

  // A download that cannot even start fails once, and the answer comes without waiting for the timeout.
  hl_me_.received().clear();
  auto unwritable = NewSignal<MrEngDataReq>();
  unwritable->directory = "/tmp/nowhere/eng_mr";
  hl_me_.Send(std::move(unwritable), MR_MANAGE_PROCESS_ID);
  // The resource reports success, but its file cannot be stored because /tmp/nowhere is not there,
  // so it joins the failures: 0 successes and 2 failures.
  answer(good, asked(good), true);
  answer(failing, asked(failing), false);
  Advance(4s);
  ASSERT_EQ(hl_me_.received().size(), 1U);
  EXPECT_EQ(wire::ToHex(hl_me_.received()[0].payload()),
            "00000000"
            "00000002"
            "00000000"
            "00000002");
}

}  // namespace
}  // namespace test
