// The jitter buffer, RTCP and SRTP of a session on its own. libsrtp2 is the other end of SRTP.
#include "lib/qmedia/rtp/rtp.h"

#include <gmock/gmock.h>

#include <numeric>
#include <set>

#include "lib/qmedia/rtp/format.h"
#include "lib/wire/writer.h"
#include "tests/lib/qmedia/packets.h"
#include "tests/lib/qmedia/reference_srtp.h"
#include "tests/support/process_test.h"

namespace {

using test::AudioPacket;
using testing::ElementsAre;

constexpr SrtpMasterKey kKey{0xE1, 0xF9, 0x7A, 0x0D, 0x3E, 0x01, 0x8B, 0xE0, 0xD6, 0x4F,
                             0xA3, 0x2C, 0x06, 0xDE, 0x41, 0x39, 0x0E, 0xC6, 0x75, 0xAD,
                             0x49, 0x8A, 0xFE, 0xEB, 0xB6, 0x96, 0x0B, 0x3A, 0xAB, 0xE6};

std::vector<int> Range(int first, int count) {
  std::vector<int> numbers(count);
  std::iota(numbers.begin(), numbers.end(), first);
  return numbers;
}

class Rtp : public test::ProcessTest {
 protected:
  Rtp() { Open(); }

  // Also starts a test over with a new session; the clock in now_ runs on.
  void Open() {
    played_.clear();
    session_ = rtp_session_new({.send = [this](uint32_t, const packet& pkt) {
      // Keeps the latest packet alone, so a test must look at sent_ before it sends again. The
      // fragments are joined until an empty one marks the end.
      sent_.clear();
      for (uint32_t i = 0; !packet_fragment(pkt, i).empty(); ++i) {
        std::ranges::copy(packet_fragment(pkt, i), std::back_inserter(sent_));
      }
      return true;
    }});
    rtp_session_set_payloadtype(*session_, 0);
  }

  void Secure(ByteView mki = {}) {
    rtp_session_srtp_enable(*session_, {.master_key = kKey, .mki = mki}, {.master_key = kKey, .mki = mki});
  }

  // An arrival takes no time: now_ moves in Play alone, so several packets can arrive at the same
  // moment.
  void Arrive(ByteView bytes, uint32_t component = kRtpComponent) {
    PacketPtr pkt = packet_new(bytes.size());  // no room to spare, so that the sanitizer sees any overrun
    packet_set_data_len(*pkt, wire::CopyBytes(bytes, packet_buffer(*pkt)));
    rtp_session_handle_packet(*session_, component, now_, std::move(pkt));
  }

  // Plays for the length of so many packets, and notes the number of each packet that starts.
  void Play(int packets = 1) {
    // A packet of 160 samples is played as two frames of 80. The first of them begins with the
    // mark and the number; the second has neither and adds nothing to played_.
    for (int tick = 0; tick < 2 * packets; ++tick, now_ += 80) {
      const ByteView frame = rtp_session_recv(*session_, now_);
      if (const auto number = test::NumberOfFrame(frame)) played_.push_back(*number);
    }
  }

  rtp_statistics stats() { return rtp_session_get_stats(*session_); }

  RtpSessionPtr session_;
  // There are 4096 units left, so the clock passes zero in the 52nd tick of 80, during the 26th
  // packet.
  uint32_t now_ = 0xFFFFF000;  // about to wrap
  Bytes sent_;
  std::vector<int> played_;
};

TEST_F(Rtp, LossAndReorderingAcrossTheWrapLeaveTheAudioInOrder) {
  constexpr int kFirst = 65300;
  std::vector<int> order = Range(kFirst, 500);
  // Takes out 65350, 65450, 65550, 65650 and 65750, which leaves 495 of the 500. The numbers pass
  // 65536 on the way, where the 16-bit sequence starts again at 0.
  std::erase_if(order, [](int n) { return n % 100 == 50; });
  const std::vector<int> sent = order;
  // Swaps packets two places apart, so one comes two early and the other two late.
  for (size_t i = 20; i < order.size() - 10; i += 30) std::swap(order[i], order[i + 2]);

  for (size_t i = 0; i < order.size(); ++i) {
    Arrive(AudioPacket(order[i]));
    // Time passes as it did for the sender: one packet's length as a rule, two across a hole, and
    // ten at the end to empty the buffer.
    Play(i + 1 < sent.size() ? sent[i + 1] - sent[i] : 10);
  }

  // Finds a number that is not below its successor; finding none means that they rise strictly,
  // without repeats.
  EXPECT_EQ(std::ranges::adjacent_find(played_, std::greater_equal{}), played_.end());
  // A packet that came too late for its turn may be dropped, but it must be counted: each of the
  // 495 was either played or dropped.
  EXPECT_EQ(played_.size() + stats().dropped, 495U);
  EXPECT_GE(played_.size(), 470U);
  EXPECT_EQ(stats().lost, 5U);
  EXPECT_EQ(stats().sync_losses, 0U);

  rtp_session_send_rtcp(*session_, 0, false);
  // The report block follows 8 octets of RTCP start and 20 of sender information.
  const auto& block = *wire::View<rtp::ReportBlock>(ByteView{sent_}.subspan(28));
  EXPECT_EQ(block.cumulative_lost, 5);
  // The fraction is in 256ths and rounded down: 1280 / 500 gives 2.
  EXPECT_EQ(block.fraction_lost, 5 * 256 / 500);
  // The extended number, 65799, is one wrap in the upper half and sequence 263 in the lower.
  EXPECT_EQ(block.highest_sequence, kFirst + 499U);
  EXPECT_DOUBLE_EQ(rtp_session_get_rtcp_stats(*session_).incoming.lost_rate, 0.01);
}

TEST_F(Rtp, NoPacketIsPlayedTwiceOrAfterItsSuccessor) {
  // 3 comes after 7, too late to be played, and the second 6 and the second 8 are duplicates.
  for (const int n : {0, 1, 2, 4, 5, 6, 7, 3, 6, 8, 8, 9}) {
    Arrive(AudioPacket(n));
    Play();
  }
  Play(20);
  EXPECT_THAT(played_, ElementsAre(0, 1, 2, 4, 5, 6, 7, 8, 9));
}

TEST_F(Rtp, SyncFollowsANewSourceAndALargeJump) {
  const auto stream = [&](int first, uint32_t ssrc) {
    for (const int n : Range(first, 10)) {
      Arrive(AudioPacket(n, 0, ssrc));
      Play();
    }
    // Playing runs one packet behind arrival: after 0 to 9 have come, 8 was the last to start.
    EXPECT_EQ(played_.back(), first + 8);
  };
  stream(0, 1);
  // The same source jumps from 9 to 310, which counts as one loss of sync.
  stream(310, 1);
  EXPECT_EQ(stats().sync_losses, 1U);
  // The numbers go on from 319 without a gap, so it is the new SSRC alone that makes the session
  // sync again.
  stream(320, 2);
  EXPECT_EQ(stats().sync_losses, 2U);
  // The same source starting again further back, as after a restart of its sender.
  for (const int n : Range(0, 30)) {
    // The numbers fall from 329 back to 0 under an unchanged SSRC.
    Arrive(AudioPacket(n, 0, 2));
    Play();
  }
  EXPECT_EQ(played_.back(), 28);
  EXPECT_EQ(stats().sync_losses, 3U);
}

// A host on the LAN sends the stream's own earlier packets again, a hundred of them in among the real ones.
TEST_F(Rtp, ReplayedPacketsOfTheSameSourceArePassedOverAsLate) {
  std::vector<Bytes> sent;
  for (const int n : Range(0, 400)) {
    sent.push_back(AudioPacket(n));
    Arrive(sent.back());
    // At 200 it sends number 50 again, and at 299 number 149: a hundred packets, all 150 behind
    // the newest.
    if (n >= 200 && n < 300) Arrive(sent[n - 150]);
    Play();
  }
  // The last packet is still in the buffer when the loop ends, so it needs this time to be played.
  Play(3);
  EXPECT_EQ(played_, Range(0, 400));
  EXPECT_EQ(stats().sync_losses, 0U);
  EXPECT_EQ(stats().dropped, 100U);
}

// The same at once: far more replayed packets in a row than a restarting source sends before it is followed,
// while the stream's own keep coming.
TEST_F(Rtp, ABurstOfReplayedPacketsAmongTheStreamsOwnIsPassedOverAsLate) {
  std::vector<Bytes> sent;
  for (const int n : Range(0, 300)) {
    sent.push_back(AudioPacket(n));
    Arrive(sent.back());
    if (n % 50 == 49) {
      // After number 49 come 9 to 38 again in one go, after 99 come 59 to 88, and so on: six
      // bursts of 30.
      for (const int old : Range(n - 40, 30)) Arrive(sent[old]);
    }
    Play();
  }
  Play(3);
  EXPECT_EQ(played_, Range(0, 300));
  EXPECT_EQ(stats().sync_losses, 0U);
  EXPECT_EQ(stats().dropped, 6U * 30);
}

TEST_F(Rtp, QueueIsBoundedWhileThereIsNoSync) {
  rtp_session_set_jitter_control(*session_, 100000, 100000);
  // Nothing is played, so nothing leaves the queue; it holds 200, and the last of these 201
  // packets makes it overflow once.
  for (const int n : Range(0, 201)) Arrive(AudioPacket(n));
  EXPECT_EQ(stats().overflows, 1U);
  EXPECT_EQ(stats().queue_length, 200U);
}

TEST_F(Rtp, ExtensionsAndPaddingAreNotPlayed) {
  for (const int n : Range(0, 4)) {
    Bytes bytes = AudioPacket(n);
    // The 1 is the count of contributing sources, which adds four octets behind the fixed header.
    bytes[0] |= rtp::Header::kExtension | rtp::Header::kPadding | 1;
    // After the fixed 12 octets come the one contributing source, an extension header that
    // announces one word, and that word. If any of it were taken for audio, the frame would not
    // begin with the mark, and its number would be missing from played_.
    bytes.insert(bytes.begin() + 12, {9, 9, 9, 9, 0xBE, 0xDE, 0, 1, 7, 7, 7, 7});
    // The last octet of padding gives its length, itself included.
    bytes.insert(bytes.end(), {0, 0, 0, 4});
    Arrive(bytes);
    Play();
  }
  Play(2);
  EXPECT_THAT(played_, ElementsAre(0, 1, 2, 3));
  EXPECT_EQ(stats().bad, 0U);
}

TEST_F(Rtp, MangledPacketsOfEveryLengthDoNoHarm) {
  rtp_session_set_dtmf_payloadtype(
      *session_, [](const rtp_dtmf_event&) {}, 101);
  for (int round = 0; round < 40000; ++round) {
    // The last quarter of the rounds runs with SRTP on, so that its parsing meets the mangled
    // packets too.
    if (round == 30000) Secure(Bytes{1});
    // Every fourth round uses the session's own report as the incoming packet, so sent_ must hold
    // a fresh one.
    rtp_session_send_rtcp(*session_, 0, false);
    const bool rtcp = round % 4 == 0;
    Bytes bytes = rtcp ? sent_ : AudioPacket(round, round % 9 == 0 ? 101 : 0);
    // Of the packets, about a quarter get a random octet somewhere in the first 12, and about a
    // quarter are cut to a random length, which can be zero.
    if (random() % 4 == 0) bytes[random() % 12] = random();
    if (random() % 4 == 0) bytes.resize(random() % bytes.size());
    Arrive(bytes, rtcp ? kRtcpComponent : kRtpComponent);
    Play();
  }
  // Shows that the session was still playing and had not simply refused everything.
  EXPECT_GT(played_.size(), 1000U);
}

TEST_F(Rtp, PeersReportGivesLossJitterAndRoundTrip) {
  Bytes payload(160);
  // The number sent is the base of the loss rate: 4 lost of 100 gives 0.04.
  for (int i = 0; i < 100; ++i) rtp_session_send(*session_, 0, payload);
  rtp_session_send_rtcp(*session_, 0, false);
  const uint32_t ssrc = wire::View<rtp::RtcpStart>(sent_)->ssrc;
  const uint64_t ntp_time = wire::View<rtp::SenderInfo>(ByteView{sent_}.subspan(8))->ntp_time;

  // It claims to have held a report of 3 s ago for 1 s.
  wire::Writer report;
  // The length counts 32-bit words less one: 2 for the start and 6 for each of the two blocks make
  // 14, so 13.
  report.record(rtp::RtcpStart{{rtp::kVersion2 | 2, rtp::kReceiverReport, 13}, 77});
  // The times are in units of 1/65536 s, the middle 32 bits of the NTP time. Three seconds ago
  // less one second held leaves a round trip of 2000 ms, and the bound of 2900 leaves room for a
  // slow run.
  report.record(
      rtp::ReportBlock{ssrc, 51, 4, 0, 40, static_cast<uint32_t>(ntp_time >> 16) - 0x30000, 0x10000});
  // This block is about another source and must be passed over; its 255 would otherwise push the
  // highest loss rate to 1.
  report.record(rtp::ReportBlock{ssrc + 1, 255, 99, 0, 999, 0, 0});
  Arrive(report.view(), kRtcpComponent);

  const rtcp_outgoing_statistics outgoing = rtp_session_get_rtcp_stats(*session_).outgoing;
  EXPECT_DOUBLE_EQ(outgoing.lost_rate, 0.04);
  // The fraction 51 is taken as 51 / 255.
  EXPECT_DOUBLE_EQ(outgoing.lost_rate_max, 0.2);
  EXPECT_EQ(outgoing.jitter, 40);
  EXPECT_THAT(outgoing.round_trip, testing::AllOf(testing::Ge(2000U), testing::Lt(2900U)));
}

TEST(Srtp, DerivesTheKeysOfRfc3711) {
  Octets<16> key;
  Octets<14> salt;
  // The second argument selects what is derived, here 0 for the cipher key and 2 for the salt.
  srtp_derive_key({.master_key = kKey}, 0, key);
  srtp_derive_key({.master_key = kKey}, 2, salt);
  EXPECT_EQ(wire::ToHex(key), "c61e7a93744f39ee10734afe3ff7a087");
  EXPECT_EQ(wire::ToHex(salt), "30cbbc08863d8c85d49db34a9ae1");
}

// After 70, number 6 is 64 behind and refused, while 7 is 63 behind and still fits. Then 134 moves
// the window on, so that 70 falls out and 71 is the oldest that fits. A number accepted once is
// refused the second time.
TEST(Srtp, ReplayWindowHolds64Packets) {
  test::ReferenceSrtp peer{kKey};
  std::vector<Bytes> packets;
  for (const int n : Range(0, 200)) packets.push_back(peer.Protect(AudioPacket(n)));
  const auto context = srtp_init({.master_key = kKey});
  // clang-format off
  const std::pair<int, bool> steps[] = {
      {70, true}, {70, false}, {6, false}, {7, true}, {7, false},
      {134, true}, {71, true}, {70, false}, {133, true},
  };
  // clang-format on
  for (const auto& [n, accepted] : steps) {
    // Works on a copy, because unprotecting changes the octets in place and some steps use the
    // same packet again.
    Bytes bytes = packets[n];
    const MutableBytes all{bytes};
    EXPECT_EQ(srtp_unprotect(*context, all.first(12), all.subspan(12)).has_value(), accepted) << n;
  }
}

TEST(Srtp, ScalableLayoutHashesTheHeaderLastAndBringsItsOwnIndex) {
  // The key stream of index 0x000000050007 is that of an ordinary packet with SSRC 5, ROC 5 and sequence 7.
  const auto sender = srtp_init({.master_key = kKey, .authenticate = false});
  srtp_set_roc(*sender, 5);
  Bytes body = wire::ToBytes(wire::AsBytes("music"));
  SrtpTrailer unused;
  srtp_protect(*sender, AudioPacket(7, 0, 5), body, unused);
  // The packet's own index, the ROC in four octets and the sequence in two, travels behind the
  // text.
  body.insert(body.end(), {0, 0, 0, 5, 0, 7});

  // Number 1000 is not the 7 that the text was encrypted with, so the text comes back only if the
  // index is taken from the body.
  const Bytes packet = AudioPacket(1000);
  const ByteView header = ByteView{packet}.first(12);
  qcrypt_hmac_start(sender->rtp.hmac);
  // The text's 5 octets and the index's 6 are filled up to 64, a whole block of SHA-1, before the
  // header and a ROC of zero are hashed.
  qcrypt_hmac_update(sender->rtp.hmac, wire::Writer{}.bytes(body).fill(64 - 11).bytes(header).be32(0).view());
  body.resize(body.size() + kSrtpTagSize);
  qcrypt_hmac_final(sender->rtp.hmac, MutableBytes{body}.last(kSrtpTagSize));

  const auto receiver = srtp_init({.master_key = kKey, .scalable = true});
  EXPECT_EQ(wire::AsText(srtp_unprotect(*receiver, header, body).value()), "music");
}

TEST_F(Rtp, ExchangesSrtpAndSrtcpWithLibsrtpAcrossTheWrap) {
  for (const Bytes& mki : {Bytes{}, Bytes{7}}) {
    Open();
    Secure(mki);
    rtp_session_set_seqno(*session_, 65530);
    rtp_session_set_ssrc(*session_, 42);
    test::ReferenceSrtp peer{kKey, mki};
    // Both directions count from 65530, so the seventh packet is the first after the wrap, where
    // each end has to raise its ROC by itself.
    for (const int n : Range(65530, 12)) {
      Arrive(peer.Protect(AudioPacket(n)));
      Play();
      Bytes payload(160, 0xAB);
      rtp_session_send(*session_, n, payload);
      const Bytes plain = peer.Unprotect(sent_);
      // 12 octets of header and 160 of audio; a packet that libsrtp2 refuses would come back
      // empty.
      ASSERT_EQ(plain.size(), 172U) << n;
      EXPECT_THAT(ByteView{plain}.subspan(12), testing::Each(0xAB));
    }
    EXPECT_EQ(played_, Range(65530, 11));

    // Two rounds, so that the SRTCP index moves on, and with different figures, so that the second
    // cannot pass on what the first left behind.
    for (const int lost : {3, 4}) {
      rtp_session_send_rtcp(*session_, 1234, false);
      const Bytes ours = peer.UnprotectRtcp(sent_);
      // 8 octets of start, 20 of sender information and 24 for one report block.
      ASSERT_EQ(ours.size(), 52U);
      EXPECT_EQ(wire::View<rtp::SenderInfo>(ByteView{ours}.subspan(8))->rtp_timestamp, 1234U);

      wire::Writer theirs;
      theirs.record(rtp::RtcpStart{{rtp::kVersion2 | 1, rtp::kReceiverReport, 7}, 1});
      theirs.record(rtp::ReportBlock{42, 0, lost, 0, 0, 0, 0});
      Arrive(peer.ProtectRtcp(theirs.ToBytes()), kRtcpComponent);
      EXPECT_EQ(rtp_session_get_rtcp_stats(*session_).outgoing.lost, lost);
    }
    EXPECT_EQ(stats().auth_failures, 0U);
  }
}

// A re-key that changes only what the peer sends must not start our own counters again: a packet index or
// SRTCP index used twice under one key is a key stream used twice, and the peer refuses it.
TEST_F(Rtp, AReceiveOnlyRekeyKeepsTheSendingCounters) {
  constexpr SrtpMasterKey kTheirs{1}, kTheirsLater{2}, kOursLater{3};
  const auto rekey = [&](const SrtpMasterKey& send, const SrtpMasterKey& receive) {
    ASSERT_TRUE(rtp_session_srtp_enable(*session_, {.master_key = send}, {.master_key = receive}));
  };
  rekey(kKey, kTheirs);
  rtp_session_set_seqno(*session_, 65533);
  rtp_session_set_ssrc(*session_, 42);
  test::ReferenceSrtp peer{kKey};
  std::set<std::pair<uint32_t, uint16_t>> packet_indexes;
  std::set<uint32_t> report_indexes;
  int packets = 0, reports = 0;
  const auto send_some = [&] {
    for (int n = 0; n < 4; ++n) {
      // Read before sending, as the send itself may raise it: 65533 to 65535 go out under ROC 0,
      // and the next packet, sequence 0, under 1.
      const uint32_t roc = rtp_session_data(*session_).send_roc;
      Bytes payload(160, 0xAB);
      rtp_session_send(*session_, n, payload);
      const uint16_t sequence = wire::View<rtp::Header>(sent_)->sequence;
      EXPECT_TRUE(packet_indexes.emplace(roc, sequence).second) << roc << ' ' << sequence;
      packets += peer.Unprotect(sent_).size() == 172;
    }
    rtp_session_send_rtcp(*session_, 1234, false);
    // Without an MKI the index is the word just before the tag. Its top bit is the encryption flag
    // and is masked off below.
    const uint32_t index = wire::View<be32>(ByteView{sent_}.last(kSrtpTagSize + sizeof(be32)))->value();
    EXPECT_TRUE(report_indexes.insert(index & 0x7FFFFFFF).second) << index;
    reports += !peer.UnprotectRtcp(sent_).empty();
  };
  send_some();  // across the wrap
  rekey(kKey, kTheirsLater);
  send_some();
  // Giving the very same keys again must leave the counters alone as well.
  rekey(kKey, kTheirsLater);
  send_some();
  EXPECT_EQ(packets, 12);
  EXPECT_EQ(reports, 3);

  rekey(kOursLater, kTheirsLater);  // a new key of ours starts afresh
  EXPECT_EQ(rtp_session_data(*session_).send_roc, 0U);
  test::ReferenceSrtp later{kOursLater};
  Bytes payload(160, 0xAB);
  rtp_session_send(*session_, 0, payload);
  EXPECT_EQ(later.Unprotect(sent_).size(), 172U);
}

TEST_F(Rtp, ForgedAndReplayedSrtpDoesNotEvenDisturb) {
  Secure();
  test::ReferenceSrtp peer{kKey};
  const Bytes first = peer.Protect(AudioPacket(0));
  Arrive(first);
  for (const int n : Range(1, 181)) {
    Play();
    // Each round permits a reset before the bad packets come, so they are refused even when the
    // session is open to a new start.
    rtp_session_allow_srtp_reset(*session_);
    const Bytes genuine = peer.Protect(AudioPacket(n));
    Bytes altered = genuine;
    // A protected packet has 182 octets, 12 of header, 160 of audio and 10 of tag, so over the
    // rounds each octet but the first is altered once, and the packet is cut to each length from 1
    // to 181.
    altered[n] ^= 0x40;
    // The altered and the cut packet come before the genuine one, which must still be accepted
    // after them; its copy and the very first packet are replays.
    for (const ByteView bytes :
         {ByteView{altered}, ByteView{genuine}.first(n), {genuine}, {genuine}, {first}}) {
      Arrive(bytes);
    }
  }
  Play(3);
  EXPECT_EQ(played_, Range(0, 182));
  EXPECT_EQ(stats().sync_losses, 0U);
}

TEST_F(Rtp, StragglerOfTheFormerSourceDoesNotLockOutTheNewOne) {
  Secure();
  test::ReferenceSrtp peer{kKey};
  // Protected while the peer still sends as source 1, so it is genuine and only its time is past.
  const Bytes old = peer.Protect(AudioPacket(30000, 0, 1));
  Arrive(old);
  rtp_session_allow_srtp_reset(*session_);
  for (const int n : Range(100, 10)) {
    Arrive(peer.Protect(AudioPacket(n, 0, 2)));
    // A genuine packet of the former source, with a number never seen before, so the replay check
    // alone would not stop it.
    if (n == 101) Arrive(peer.Protect(AudioPacket(30001, 0, 1)));
    if (n == 105) Arrive(old);
    Play();
  }
  // The new source is heard from 102 on, right after the straggler, and 109 is still in the buffer
  // when the loop ends.
  EXPECT_EQ(played_, Range(102, 7));
}

}  // namespace
