// A media-resource card on its own machine, as the shelf's tests meet it: the main board's side of its
// admission, over the slot's serial line.
#pragma once

#include "lib/platform/device.h"
#include "proto/link/mrc.h"
#include "server/sipcall/resources/state.h"
#include "tests/mediares/terminal.h"
#include "tests/support/process_test.h"
#include "tests/support/sandbox.h"

namespace test {

inline constexpr char kMediaCardUart[] = "/dev/tl16c7501";

// Answers the card's start-up request with its key; returns when the card's mediaresd is a running resource.
inline void AdmitMediaCard(platform::Device& uart, uint32_t key) {
  Bytes from_card;
  ASSERT_TRUE(RunUntil([&] {
    uint8_t bytes[256];
    const ssize_t count = uart.Read(bytes);
    if (count > 0) from_card.insert(from_card.end(), bytes, bytes + count);
    return TakeCardFrame(from_card, mrc::kProtobufType + mrc::MRC_STARTUP_REQ).has_value();
  }));
  pb::Arena arena;
  auto& admission = arena.New(mrc_msg__startup_cfm__init);
  PB_SET(admission, yourkey, key);
  admission.server = arena.Text(kServerAddress);
  EXPECT_GT(uart.Write(mrc::MakeFrame(mrc::kProtobufType + mrc::MRC_STARTUP_CFM, pb::Pack(admission.base))),
            0);
  ASSERT_TRUE(RunUntil([] { return !mr::RunningResources().empty(); }));
}

}  // namespace test
