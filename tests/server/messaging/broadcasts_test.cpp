// Connectionless fixed broadcasts, and the broadcast groups collected from the handsets.
#include "tests/server/messaging/messaging_system.h"

#include "proto/signal/iwu.h"
#include "server/apps/messaging/switches.h"
#include "server/db/db.h"

namespace test {
namespace {

// Drives the server's messaging service as one of its clients and checks both ends of each
// exchange: what the simulated handset heard and what the client was told. A test packs a request
// for kClient, sends it through the fixture, then reads the handset's list of broadcasts and takes
// the confirmations in the order they came. The last test follows a handset's group list from its
// stored items into the server's own copy and back out to a client.
constexpr uint8_t kClient = 1;

class Broadcasts : public MessagingSystem {
 protected:
  // The empty text after the receiver is a field of the request that stays blank here; it must
  // still be written so that repeat and discriminator keep their places.
  void Fixed(uint8_t type, std::string_view receiver, uint8_t repeat, uint8_t discriminator, ByteView data) {
    Request(kClient, MSF_CLMSFIXED_req,
            wire::Writer{}.u8(type).text(receiver).text("").u8(repeat).u8(discriminator).bytes(data).view());
  }
  std::optional<Bytes> Confirm() { return Answer(kClient, MSF_CLMSFIXED_cfm); }
};

TEST_F(Broadcasts, AFixedTextGoesToItsHandsetsCutToNineteen) {
  // A reference, not a copy: the list grows as broadcasts arrive, and the size and index checks
  // below rely on seeing the new entries.
  const auto& broadcasts = anna_->messaging().broadcasts();
  // 25 letters go in and the first 19, a to s, come out.
  Fixed(kMsfToAll, "", 2, 0x81, wire::Writer{}.text("abcdefghijklmnopqrstuvwxy").view());
  ASSERT_EQ(broadcasts.size(), 1u);
  EXPECT_EQ(broadcasts[0].address, ClmsReq::kAllHandsets);
  EXPECT_EQ(broadcasts[0].discriminator, 0x81);
  EXPECT_EQ(wire::AsText(broadcasts[0].data), "abcdefghijklmnopqrs");
  EXPECT_EQ(Confirm(), (Bytes{kClmsSent, 0}));

  Fixed(kMsfToHandset, "101", 0, 0xD3, Bytes{1, 2, 3});
  ASSERT_EQ(broadcasts.size(), 2u);
  EXPECT_EQ(broadcasts[1].address, anna_->ppid());
  EXPECT_EQ(broadcasts[1].data, (Bytes{1, 2, 3}));
  EXPECT_EQ(Confirm(), (Bytes{kClmsSent, '1', '0', '1', 0}));

  Fixed(kMsfToGroup, "12", 0, 0xE0, Bytes{9});
  ASSERT_EQ(broadcasts.size(), 3u);
  // A group's number sits in the low octet of its address: 12 is 0x0C, hence 0xCC0C.
  EXPECT_EQ(broadcasts[2].address, 0xCC0C);
  EXPECT_EQ(Confirm(), (Bytes{kClmsSent, '1', '2', 0}));
}

// The hardware element, the action, the count of data octets and every one of them, in one segment.
TEST_F(Broadcasts, AHardwareRequestGoesOutWithAllItsData) {
  const struct {
    uint8_t type;
    const char* receiver;
    uint16_t address;
    Bytes confirmation;
  } cases[] = {
      {kMsfToAll, "", ClmsReq::kAllHandsets, {kClmsSent, 0}},
      {kMsfToGroup, "12", 0xCC0C, {kClmsSent, '1', '2', 0}},
  };
  // Broadcasts pile up over the rounds, so back() picks the latest; the differing addresses would
  // expose a second round that read the first one's entry.
  for (const auto& c : cases) {
    wire::Writer request;
    request.u8(c.type).text(c.receiver).text("").u8(1);
    request.u8(7).u8(3).bytes(Octets<3>{0xAA, 0xBB, 0xCC});
    Request(kClient, MSF_EXTEN_HW_req, request.view());
    const auto& broadcasts = anna_->messaging().broadcasts();
    ASSERT_FALSE(broadcasts.empty());
    EXPECT_EQ(broadcasts.back().address, c.address);
    EXPECT_EQ(broadcasts.back().discriminator, 220);
    EXPECT_EQ(wire::ToHex(broadcasts.back().data), "11070303aabbcc");
    EXPECT_EQ(Confirm(), c.confirmation);
  }
}

TEST_F(Broadcasts, AnInvalidFixedBroadcastIsRefusedWithItsCode) {
  // Each row spoils one field: repeat 6, discriminator 0x90, type 3, an unknown handset, a group
  // number out of range.
  const std::tuple<uint8_t, std::string, uint8_t, uint8_t, uint8_t> refused[] = {
      {kMsfToAll, "", 6, 0x81, kClmsInvalid},
      {kMsfToAll, "", 0, 0x90, kClmsInvalid},
      {3, "", 0, 0x81, kClmsInvalid},
      {kMsfToHandset, "999", 0, 0x81, kClmsUnknownUser},
      {kMsfToGroup, "300", 0, 0x81, kClmsGroupOutOfRange},
  };
  for (const auto& [type, receiver, repeat, discriminator, code] : refused) {
    Fixed(type, receiver, repeat, discriminator, wire::Writer{}.text("x").view());
    // A refusal echoes the receiver as given, closed by a NUL: "999" expects kClmsUnknownUser,
    // '9', '9', '9', 0.
    Bytes expected{code};
    expected.insert(expected.end(), receiver.begin(), receiver.end());
    expected.push_back(0);
    EXPECT_EQ(Confirm(), expected) << int{code};
  }
  EXPECT_TRUE(anna_->messaging().broadcasts().empty());

  // One at a time: the second is refused while the first waits for its confirmation.
  {
    // Both requests are sent by hand, back to back, with no wait for an answer in between, so that
    // the second meets the first still pending.
    const ProcessScope scope{APP_EMD_PROCESS_ID};
    for (const std::string_view receiver : {"101", "12"}) {
      const auto type = receiver == "101" ? kMsfToHandset : kMsfToGroup;
      Signal request =
          NewEmdSignal(MsfEvent, MSF_CLMSFIXED_req,
                       wire::Writer{}.u8(type).text(receiver).text("").u8(0).u8(0xD0).u8(1).view());
      // The origin carries kClient, the client whose answers Confirm() takes.
      SetOrigin(request, {APP_EMD_PROCESS_ID, 1, 0, 0, kClient, 0});
      SendSignal(std::move(request), APP_SS_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_TO_APP_SS);
    }
  }
  // The refusal of "12" comes first, ahead of the confirmation for "101", although "101" was asked
  // first.
  EXPECT_EQ(Confirm(), (Bytes{kClmsBusy, '1', '2', 0}));
  EXPECT_EQ(Confirm(), (Bytes{kClmsSent, '1', '0', '1', 0}));
}

// The server reads every handset's groups in the background and keeps them for whoever asks; its own reads
// are answered to nobody, while an application's are.
TEST_F(Broadcasts, TheHandsetsGroupsAreCollectedAndKept) {
  ProductData product;
  product.sw_part_no = {0x10, 0x01, 0x00, 0x07};
  db_set_device_ProductData(anna_->ppid(), product);
  anna_->messaging().nv_items[{6, 0}] = {3, 7, 12};
  app_ss::Switches().collection_disabled = false;
  const Bytes ask{'1', '0', '1', 0, 8, 6, 0, 0};
  Request(kClient, INTERN_NV_PP_DATA_req, ask);
  // Nothing has been collected yet, and this request does not fetch from the handset, so no
  // confirmation comes.
  EXPECT_FALSE(Answer(kClient, INTERN_NV_PP_DATA_cfm));
  // Without a number the asker hears of a handset it has not named.
  Request(kClient, INTERN_NV_PP_DATA_req, Bytes{0, 8, 6, 0, 0});
  EXPECT_EQ(ReleaseReason(kClient), kMsfPpUnknown);

  Advance(615s);
  ASSERT_TRUE(RunUntil([&] { return !InDialogue(*anna_); }));
  // The server's own read sends the handset the same 8, 6, 0, 0 that end the application's
  // request.
  EXPECT_EQ(LastElement(*anna_, MsfElement::kNvData), "08060000");
  EXPECT_FALSE(Told(MSF_NV_DATA_cfm));
  Request(kClient, INTERN_NV_PP_DATA_req, ask);
  // A kept answer has 0xFF, 0xFF where the direct read below has 0, 0.
  EXPECT_EQ(Answer(kClient, INTERN_NV_PP_DATA_cfm), (Bytes{'1', '0', '1', 0, 9, 6, 0xFF, 0xFF, 3, 7, 12}));

  // The clock is not advanced from here on, so the 4 in the last answer shows that an
  // application's read refreshes the kept copy too.
  anna_->messaging().nv_items[{6, 0}] = {4};
  Request(kClient, MSF_NV_DATA_req, ask);
  EXPECT_EQ(Answer(kClient, MSF_NV_DATA_cfm), (Bytes{'1', '0', '1', 0, 9, 6, 0, 0, 4}));
  Request(kClient, INTERN_NV_PP_DATA_req, ask);
  EXPECT_EQ(Answer(kClient, INTERN_NV_PP_DATA_cfm), (Bytes{'1', '0', '1', 0, 9, 6, 0xFF, 0xFF, 4}));
}

}  // namespace
}  // namespace test
