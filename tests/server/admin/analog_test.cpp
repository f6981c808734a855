#include "server/admin/analog/analog.h"

#include <gmock/gmock.h>

#include "proto/emd/inventory.h"
#include "proto/signal/app_db.h"
#include "server/admin/analog/blob.h"
#include "server/admin/analog/chip_codes.h"
#include "tests/server/admin/admin_test.h"

namespace test {
namespace {

const std::string kFolder = "/bp_data/config/";

class Analog : public AdminTest {
 protected:
  Bytes AskConfig(EmdSubEvent request, const Bytes& payload) {
    emd_.Send(SCM_PROCESS_ID, EMD_TO_SCM, CardConfigurationEvent, request, payload);
    return emd_.Take(CardConfigurationEvent, CARD_CONFIG_CFM).value();
  }

  static uint16_t ValueAt(const Bytes& block, size_t offset) {
    return wire::Reader{ByteView{block}.subspan(offset)}.le16();
  }

  static void WriteImage(const std::string& name, std::string_view hex) {
    ::WriteFile(kFolder + name, wire::AsText(wire::FromHex(hex).value()));
  }

  static constexpr size_t kRingTimeout = 25;
  static constexpr size_t kBusyPauseTime = 49;
  Neighbour& card_ = Script(QAP_IF_ADDANALOG_PROCESS_ID);
};

TEST_F(Analog, AnEmptyFolderGetsSixFilesAfterFiveSeconds) {
  Start();
  Advance(5s);
  const std::pair<const char*, uint64_t> sizes[] = {{"nvm_iwu_card_gain", 270},   {"nvm_system_gain", 18},
                                                    {"nvm_ab_channels1", 106510}, {"nvm_ab_card", 526},
                                                    {"nvm_version", 34},          {"nvm_ab_extra", 45070}};
  for (const auto& [name, size] : sizes) EXPECT_EQ(FileSize(kFolder + name), size) << name;
  EXPECT_EQ(RunShell("stat -c %a " + kFolder + "nvm_ab_channels1").output, "600\n");
  EXPECT_EQ(wire::ToHex(wire::AsBytes(::ReadFile(kFolder + "nvm_version").value())),
            "74706c01000000224200000000140000000a0000000a000000010000000100000004");
}

TEST_F(Analog, OnlyAValidImageThatFitsIsRead) {
  const std::pair<const char*, const char*> images[] = {
      {"74706c01 00000010 4200 00000002 0102", "01020000"},
      {"74706c00 10000000 4200 02000000 0102", "01020000"},  // from a little-endian machine
      {"", nullptr},
      {"74706c01 0000", nullptr},
      {"74706c01 00000008", nullptr},
      {"74706d01 00000010 4200 00000002 0102", nullptr},
      {"74706c03 00000010 4200 00000002 0102", nullptr},
      {"74706c01 ffffffff 4200 00000002 0102", nullptr},
      {"74706c01 00000010 4200 ffffffff 0102", nullptr},
      {"74706c01 00000010 7300 00000002 0102", nullptr},
      {"74706c01 00000013 4200 00000005 0102030405", nullptr},
  };
  for (const auto& [image, content] : images) {
    WriteImage("image", image);
    Octets<4> table{};
    EXPECT_EQ(admin::read_binary_file(table, kFolder + "image"), content ? 0 : -1) << image;
    EXPECT_EQ(wire::ToHex(table), content ? content : "00000000") << image;
  }
}

TEST_F(Analog, ACardGetsItsSixteenLinesInChipCodes) {
  Neighbour& db = Script(APP_DB_PROCESS_ID);
  StartAsOnlyShelf();
  InterfaceReady(card_, QIF_ANALOG_PRIMITIVE, 4);
  Report(Card(TL20, 4));
  EXPECT_EQ(db.Take<AnalogLineTableInd>()->lines[0][3], 16);
  Report(Card(TL20, 5));
  Advance(200ms);
  InterfaceReady(card_, QIF_ANALOG_PRIMITIVE, 5);
  ASSERT_EQ(card_.received().size(), 2U) << "one set-up for each card, whichever partner came first";
  for (const uint8_t slot : {4, 5}) EXPECT_EQ(card_.Take<AnalogCardSetupReq>()->card, slot);

  Advance(300ms);
  ASSERT_EQ(card_.received().size(), 16U);
  Advance(200ms);
  ASSERT_EQ(card_.received().size(), 32U);
  const AbLineSettings line = card_.Take<AbChannelConfigReq>()->settings;
  EXPECT_EQ(line.channel.dtmf_tx_level_offset, 0x2020);
  EXPECT_EQ(line.channel.gain_tx, 0x60);
  EXPECT_EQ(line.channel.cpt_dial_low_freq, 30961);
  EXPECT_EQ(line.channel.power, 47);
  EXPECT_EQ(line.channel.delta_p, 0xF3);
  EXPECT_EQ(line.extra.FSK_rx_gain, 0xD3);
  EXPECT_EQ(line.extra.DTMF_rx_gain, 0xC0);

  card_.received().clear();
  EXPECT_EQ(wire::ToHex(emd_.Ask(SCM_PROCESS_ID, EMD_TO_SCM, GainSettingEvent, CARD_GAIN_WRITE_REQ,
                                 Bytes{1, 4, 0, 20, 0})),
            "0104ff0c00");
  const AbChannelConfig louder = card_.Take<AbChannelConfigReq>()->settings.channel;
  EXPECT_EQ(louder.gain_rx, 0x5F);
  EXPECT_EQ(louder.gain_tx, 0x60);
}

TEST_F(Analog, GainCodes) {
  const std::pair<int, int> codes[] = {{0, 0x60},  {-6, 0x80}, {6, 0x7F},  {-12, 0xA0},
                                       {23, 0x18}, {99, 0x18}, {-30, 0xE4}};
  for (const auto& [decibels, code] : codes) EXPECT_EQ(admin::GainCode(decibels), code) << decibels;
}

TEST_F(Analog, AWriteIsRangeCheckedAndOutlivesARestart) {
  StartAsOnlyShelf();
  Bytes block = AskConfig(CARD_CONFIG_READ_REQ, {1, 9, 0});
  ASSERT_EQ(block.size(), 115U);
  block[1] = 9;  // means slot 8
  wire::Writer{MutableBytes{block}.subspan(kRingTimeout)}.le16(30000);
  wire::Writer{MutableBytes{block}.subspan(kBusyPauseTime)}.le16(20);
  EXPECT_EQ(ValueAt(AskConfig(CARD_CONFIG_WRITE_REQ, Bytes(block.begin(), block.begin() + 40)), kRingTimeout),
            10000)
      << "cut short";
  AskConfig(CARD_CONFIG_WRITE_REQ, block);
  Advance(5s);

  admin::analog_tables() = {};
  admin::LoadNvmConfiguration();
  EXPECT_EQ(ValueAt(AskConfig(CARD_CONFIG_READ_REQ, {1, 8, 0}), kRingTimeout), 2000);
  EXPECT_EQ(ValueAt(AskConfig(CARD_CONFIG_READ_REQ, {1, 8, 0}), kBusyPauseTime), 350);
  EXPECT_EQ(ValueAt(AskConfig(CARD_CONFIG_READ_REQ, {1, 1, 0}), kRingTimeout), 10000);

  WriteImage("nvm_ab_card", "74706c01 ffffffff");
  admin::LoadNvmConfiguration();
  EXPECT_EQ(ValueAt(AskConfig(CARD_CONFIG_READ_REQ, {1, 8, 0}), kRingTimeout), 10000)
      << "channels and cards go together";
  Advance(5s);
  EXPECT_THAT(RecordedCommands(), testing::Not(testing::Contains("reboot")));
}

TEST_F(Analog, AWriteToShelfZeroChangesEveryCardAndAReadOfEverySlotAnswersEach) {
  StartAsOnlyShelf();
  Bytes block = AskConfig(CARD_CONFIG_READ_REQ, {1, 1, 0});
  ASSERT_EQ(block.size(), 115U);
  const auto write = [&](uint8_t shelf, uint8_t slot, uint16_t ring_timeout) {
    block[0] = shelf;
    block[1] = slot;
    wire::Writer{MutableBytes{block}.subspan(kRingTimeout)}.le16(ring_timeout);
    AskConfig(CARD_CONFIG_WRITE_REQ, block);
  };
  write(0, 1, 3000);
  write(1, 3, 4000);
  EXPECT_EQ(ValueAt(AskConfig(CARD_CONFIG_READ_REQ, {8, 8, 0}), kRingTimeout), 3000) << "another shelf";

  emd_.Send(SCM_PROCESS_ID, EMD_TO_SCM, CardConfigurationEvent, CARD_CONFIG_READ_REQ, Bytes{1, 0xFF, 0});
  for (uint8_t slot = 1; slot <= kSlotsPerShelf; ++slot) {
    const std::optional<Bytes> answer = emd_.Take(CardConfigurationEvent, CARD_CONFIG_CFM);
    ASSERT_TRUE(answer) << int{slot};
    EXPECT_EQ(answer->at(1), 0xFF);
    EXPECT_EQ(ValueAt(*answer, kRingTimeout), slot == 3 ? 4000 : 3000) << int{slot};
  }
  EXPECT_FALSE(emd_.Take(CardConfigurationEvent, CARD_CONFIG_CFM));
}

TEST_F(Analog, ATableOfAnotherLayoutGetsItsDefaultsAndNoTableOutlivesTheVersionFile) {
  StartAsOnlyShelf();
  const auto card_gains = [&] {
    emd_.Send(SCM_PROCESS_ID, EMD_TO_SCM, GainSettingEvent, CARD_GAIN_READ_REQ, Bytes{1, 4});
    return wire::ToHex(emd_.Take(GainSettingEvent, CARD_GAIN_CFM).value_or(Bytes{}));
  };
  emd_.Ask(SCM_PROCESS_ID, EMD_TO_SCM, GainSettingEvent, CARD_GAIN_WRITE_REQ, Bytes{1, 4, 0, 5, 0xFB});
  Bytes block = AskConfig(CARD_CONFIG_READ_REQ, {1, 4, 0});
  wire::Writer{MutableBytes{block}.subspan(kRingTimeout)}.le16(3000);
  AskConfig(CARD_CONFIG_WRITE_REQ, block);
  Advance(5s);

  WriteImage("nvm_version", "74706c01 00000022 4200 00000014 00000009 0000000a 00000001 00000001 00000004");
  admin::analog_tables() = {};
  admin::LoadNvmConfiguration();
  EXPECT_EQ(ValueAt(AskConfig(CARD_CONFIG_READ_REQ, {1, 4, 0}), kRingTimeout), 10000);
  EXPECT_EQ(card_gains(), "0104ff05fb");
  Advance(5s);
  EXPECT_EQ(wire::ToHex(wire::AsBytes(::ReadFile(kFolder + "nvm_version").value())),
            "74706c01000000224200000000140000000a0000000a000000010000000100000004");

  RemoveFile(kFolder + "nvm_version");
  admin::LoadNvmConfiguration();
  EXPECT_EQ(card_gains(), "0104ff0000");
}

// A failed write is reported for each change that asked for it, not at each try after it.
TEST_F(Analog, AFileThatCouldNotBeWrittenIsTriedAgainUntilItIsWritten) {
  constexpr char kFailure[] = "write_binary_file could not open file descriptor.\n";
  const auto in_the_way = [] { MakeDirectories(kFolder + "nvm_ab_card/in-the-way"); };
  const auto out_of_the_way = [] { ASSERT_EQ(RunShell("rm -r " + kFolder + "nvm_ab_card").status, 0); };
  in_the_way();
  testing::internal::CaptureStdout();
  StartAsOnlyShelf();
  Advance(5s);
  Advance(5s);
  admin::ScheduleNvmWrite(admin::kCardFile);  // a change while the file still cannot be written
  Advance(5s);
  Advance(5s);
  out_of_the_way();
  Advance(5s);
  EXPECT_EQ(FileSize(kFolder + "nvm_ab_card"), 526U);

  out_of_the_way();
  in_the_way();
  admin::ScheduleNvmWrite(admin::kCardFile);
  Advance(5s);
  Advance(5s);
  out_of_the_way();
  Advance(5s);
  EXPECT_EQ(FileSize(kFolder + "nvm_ab_card"), 526U);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string{kFailure} + kFailure + kFailure);
}

}  // namespace
}  // namespace test
