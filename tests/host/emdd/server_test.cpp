// The service in front of a running server.
#include <gtest/gtest.h>

#include "proto/emd/settings.h"
#include "proto/emd/system_options.h"
#include "tests/support/emd_connection.h"
#include "tests/support/shelf.h"

namespace test {
namespace {

TEST(EmdWithTheServer, AKeyWrittenHereChangesWhatTheServerDoes) {
  const Shelf shelf;
  EmdConnection client;
  // The answer is one byte, skipped here, and then the state as a text.
  const auto messages_between_handsets = [&] {
    const Bytes answer =
        client.Ask(SystemOptionsEvent, MSF_BETWEEN_PP_REQ, wire::Writer{}.text("status").view());
    wire::Reader in{answer};
    in.u8();
    return std::string{in.text()};
  };
  // The starting state is checked so that the later "enable" can only be the work of the key.
  ASSERT_EQ(messages_between_handsets(), "disable");
  EXPECT_EQ(client.Ask(AdminOptionsEvent, ANY_KEY_WRITE_REQ,
                       wire::Writer{}.text("system_event.msf_between_pp").text("true").view()),
            Bytes{0});
  // The confirmation covers the writing of the key. The server takes the change over in its own
  // time, so the state is asked for repeatedly.
  EXPECT_TRUE(WaitUntil([&] { return messages_between_handsets() == "enable"; }));
}

}  // namespace
}  // namespace test
