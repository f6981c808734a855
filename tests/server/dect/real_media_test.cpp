// The leg to an IP base station, made by the real media-resource manager and the real mediaresd.
#include "lib/qsf/file.h"
#include "proto/link/mrc.h"
#include "proto/signal/tsi.h"
#include "server/sipcall/resources/state.h"
#include "tests/mediares/terminal.h"
#include "tests/support/dect_system.h"
#include "tests/support/peers.h"

namespace test {
namespace {

using RealMedia = DectSystem;

TEST_F(RealMedia, AnIpBaseStationGetsItsLeg) {
  RegisterServerProcesses({MR_MANAGE_PROCESS_ID});
  RemoveFile("/etc/swpcs_mrc");
  StartSystem();

  // The main board admits the card as the second of shelf 1.
  bool card_asks = false;
  Terminal line{"/dev/ttyS1", [&](ByteView) { card_asks = true; }};
  const Program mediaresd{{"mediaresd"}};
  ASSERT_TRUE(RunUntil([&] { return card_asks; }));
  pb::Arena arena;
  auto& admission = arena.New(mrc_msg__startup_cfm__init);
  PB_SET(admission, yourkey, 0x01020001);
  admission.server = arena.Text(kLoopback);
  line.Type(mrc::MakeFrame(mrc::kProtobufType + mrc::MRC_STARTUP_CFM, pb::Pack(admission.base)));
  ASSERT_TRUE(RunUntil([] { return !mr::RunningResources().empty(); }));

  radio::IpBaseStation& base = AddIpBase();
  radio::Handset& anna = AddHandset({.local_no = "101", .line_type = kLineDect}, base);
  anna.phone().Dial();
  auto switched = Script(QAP_IF_TSI_PROCESS_ID).Await<TsiSwitchReq>();
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->own_lid & 0xFFFF0000, MakeTsiLid(1, 2, 0));

  anna.phone().HangUp();
  EXPECT_TRUE(RunUntil([&] {
    return base.voice_paths() == 0 &&
           mr::RunningResources().front()->free_channels == kChannelsPerMediaResource;
  }));
}

}  // namespace
}  // namespace test
