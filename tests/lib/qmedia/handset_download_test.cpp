// A firmware image from the web server to a simulated handset at the far end of a channel's voice path.
#include "host/radio/handset/handset.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/dect_elements.h"
#include "proto/info_elements.h"
#include "proto/signal/iwu.h"
#include "tests/lib/qmedia/engine_fixture.h"

namespace test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

constexpr Ppid kPpid = 7;
constexpr uint32_t kDataSize = 100;  // a block is played in three frames
constexpr uint32_t kWindow = 4;
constexpr size_t kCodesPerFrame = 80;

// The one base station, whose voice is the channel's frame devices: each octet that the channel plays
// reaches the handset as two codes, the high half first, and each two codes that the handset says come back
// as one octet. Between them, a frame may be lost or spoiled.
class Air : public radio::BaseStation {
 public:
  struct Message {
    uint8_t code;
    Bytes payload;
  };

  Air() : BaseStation(1) { SetUp(true); }

  void Send(uint8_t code, ByteView payload = {}) {
    for (const Bytes& unit : air::Segment(code, payload)) Transmit(0, unit);
  }

  // The handset's news of the firmware, as it says it in calls' INFO messages.
  std::vector<uint8_t> News() const {
    std::vector<uint8_t> commands;
    for (const Message& message : messages) {
      wire::Reader in{FindIwuSubElement(kSubSuotaInfo, message.payload)};
      in.skip(3);
      const uint8_t command = in.u8();
      if (message.code == CC_INFO_prim && in.ok()) commands.push_back(command);
    }
    return commands;
  }

  // 10 ms of the channel's voice path.
  void Carry(uint32_t channel, const std::function<void(Bytes& frame)>& down = {}, bool lose_up = false) {
    Tick();
    const Bytes& heard = Dsp(static_cast<int>(channel)).hears;
    Bytes frame{heard.begin() + static_cast<ptrdiff_t>(played_), heard.end()};
    played_ = heard.size();
    if (down) down(frame);
    wire::Writer codes;
    for (const uint8_t octet : frame) codes.u8(octet >> 4).u8(octet & 0x0F);
    PlayVoice(0, codes.view());

    Octets<kCodesPerFrame> said;
    RecordVoice(0, said);
    Bytes& says = Dsp(static_cast<int>(channel)).says;
    for (size_t i = 0; i < said.size() && !lose_up; i += 2)
      says.push_back(said[i] << 4 | (said[i + 1] & 0x0F));
    Advance(10ms);
  }

  std::vector<Message> messages;

 private:
  void Indicate(Indication indication, uint8_t /*connection*/, ByteView data) override {
    if (indication == Indication::kData && incoming_.Add(data) == air::Reassembler::Result::kMessage)
      messages.push_back({incoming_.code(), wire::ToBytes(incoming_.payload())});
  }

  air::Reassembler incoming_;
  size_t played_ = 0;
};

class HandsetDownload : public Engine {
 protected:
  HandsetDownload() {
    handset_.MoveTo(&air_);
    air_.Send(air::kAccept, wire::Writer{}.be16(kPpid).view());
    web_server_ = ServeFiles();
  }

  // As call control sets the call up, and the firmware-update line answers.
  void CallHandset() {
    const Bytes setup = wire::Writer{}.u8(2).le16(1).le16(kWindow).le16(3).ToBytes();
    air_.Send(CC_SETUP_prim, radio::Envelope(kSubSuotaSetup, setup));
    ASSERT_GE(air_.messages.size(), 2U);
    EXPECT_EQ(air_.messages.back().code, CC_CONNECT_prim);
    EXPECT_EQ(air_.messages.end()[-2].code, CC_ALERTING_prim);
    air_.Send(CC_CONNECT_ACK_prim);
    EXPECT_THAT(air_.News(), ElementsAre(kSuotaReady));
    EXPECT_EQ(handset_.phone().state(), radio::Phone::State::kIdle) << "it does not ring";
  }

  // Gives the link's report at its end.
  SuotaStatus Download(const Bytes& image, const std::function<void(Bytes& frame)>& down = {},
                       int lose_up = 0) {
    WriteFile("/tmp/www/pp.bin", wire::AsText(image));
    const auto channel = static_cast<uint32_t>(qmedia_alloc_channel({.direction = 1}));
    std::vector<SuotaStatus> statuses;
    qmedia_qsuota_config(channel, {"http://127.0.0.1/pp.bin", kDataSize, kWindow},
                         [&](const SuotaStatus& status) { statuses.push_back(status); });
    EXPECT_TRUE(RunUntil([&] { return !statuses.empty(); }));
    for (int frame = 0; frame < 1000 && (statuses.empty() || statuses.back().state != SuotaState::kUpdateOk);
         ++frame) {
      air_.Carry(channel, down, frame < lose_up);
    }
    for (int frame = 0; frame < 10; ++frame) air_.Carry(channel);  // the last ACK's way and the news
    qmedia_free_channel(channel);
    EXPECT_EQ(statuses.front().state, SuotaState::kDownloadOk);
    return statuses.back();
  }

  Air air_;
  radio::Handset handset_{{.ipei = {1, 2, 3, 4, 5}, .ppid = kPpid}};
  Program web_server_;
};

Bytes Firmware() {
  Bytes firmware(1000);
  for (size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return firmware;
}

// The ACKs of the first window are lost and a block is spoiled on its way down: the time-out and the NACK
// bring them again.
TEST_F(HandsetDownload, TakesAnImageWholeThroughLostAcksAndASpoiledBlock) {
  CallHandset();
  const Bytes image = radio::FirmwareImage(Firmware());
  bool spoiled = false;
  const auto spoil_block_six = [&](Bytes& frame) {
    const bool begins_six =
        frame.size() > 10 && wire::Reader{ByteView{frame}.subspan(6)}.le32() == 6 && frame[3] == 0x99;
    if (begins_six && !std::exchange(spoiled, true)) frame[20] ^= 0x10;
  };
  const SuotaStatus end = Download(image, spoil_block_six, 20);

  EXPECT_EQ(end.state, SuotaState::kUpdateOk);
  EXPECT_EQ(end.percent, 100U);
  EXPECT_TRUE(spoiled);
  for (const char* none : {"NAck: 0 ", "NoAckTo: 0 ", "GiveUp: 1"})
    EXPECT_THAT(end.text.value_or(""), Not(HasSubstr(none)));
  EXPECT_EQ(handset_.firmware().image(), image);
  EXPECT_EQ(handset_.firmware().link().blocks, 11U);
  EXPECT_EQ(handset_.firmware().link().broken, 1U);
  EXPECT_GE(handset_.firmware().link().nacks, 1U);
  EXPECT_THAT(air_.News(), ElementsAre(kSuotaReady, kSuotaCrcOk));
}

TEST_F(HandsetDownload, SaysSoWhenTheImageItGotIsNotTheOneThatWasMade) {
  CallHandset();
  Bytes image = radio::FirmwareImage(Firmware());
  image.back() ^= 1;
  EXPECT_EQ(Download(image).state, SuotaState::kUpdateOk) << "the link carried it well";
  EXPECT_EQ(handset_.firmware().image(), image);
  EXPECT_THAT(air_.News(), ElementsAre(kSuotaReady, kSuotaCrcFail));

  // The release ends the update, and the phone completes it.
  air_.Send(CC_RELEASE_prim, Octets<2>{RELEASE_REASON, kReleaseNormal});
  EXPECT_EQ(air_.messages.back().code, CC_RELEASE_COM_prim);
  EXPECT_EQ(handset_.firmware().state(), radio::FirmwareUpdate::State::kIdle);
}

}  // namespace
}  // namespace test
