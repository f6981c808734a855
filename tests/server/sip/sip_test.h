// The SIP process with the real database and resolver, and a UDP peer that is its proxy unless a test says
// otherwise.
#pragma once

#include <gmock/gmock.h>

#include "lib/qsf/config.h"
#include "lib/qsf/text.h"
#include "server/core/process_table.h"
#include "server/sip/config.h"
#include "server/sipcall/endpoint/endpoint.h"
#include "server/sipcall/sipcall.h"
#include "tests/server/subscribers.h"
#include "tests/support/peers.h"
#include "tests/support/process_test.h"
#include "tests/support/sip_servers.h"
#include "tests/support/sip_text.h"

namespace test {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

inline constexpr ProcessId kSip = PROTOCOL_HANDLER_PROCESS_ID;
inline constexpr uint16_t kProxyPort = 5070;
inline constexpr char kUserUri[] = "sip:101@127.0.0.1";
inline constexpr char kPeerContact[] = "Contact: <sip:peer@127.0.0.1:5070>\r\n";

class SipTest : public ProcessTest {
 protected:
  using Keys = std::vector<std::pair<std::string, std::string>>;

  // The database is scripted: it stores, but what is sent to it can be looked at.
  void Boot(const Keys& keys = {}) {
    ConfigSetString("sip.proxy.domain", kLoopback);
    ConfigSetInt("sip.proxy.port", kProxyPort);
    for (const auto& [key, value] : keys) ConfigSetString(key, value);
    RegisterServerProcesses({kSip, RESOLVER_PROCESS_ID, DIST_PROCESS_ID});
    Start();
  }

  static UserId AddSipUser(const std::string& number = "101", const std::string& password = kSipPassword) {
    const ProcessScope scope{APP_DB_PROCESS_ID};
    const UserId user = db_get_UserId_PPID(AddUser(
        {.local_no = number, .standby_text = "Idle", .line_type = kLineSip, .auth_password = password}));
    Settle();
    return user;
  }

  static void ChangeUser(UserId id, const std::function<void(db::User&)>& change) {
    const ProcessScope scope{APP_DB_PROCESS_ID};
    db::User user = *db::FindUser(id);
    change(user);
    ASSERT_EQ(db::SaveUser(id, user).status, DbStatus::kOk);
    Settle();
  }

  UserId AddRegisteredUser(const std::string& number = "101") {
    const UserId user = AddSipUser(number);
    Reply(Next(), "200 OK");
    return user;
  }

  // What the peer has received next; empty when there is nothing.
  static std::string Next(UdpPeer& peer) {
    Settle();
    return peer.Receive(kNoWait).value_or(Datagram{}).bytes;
  }
  std::string Next() { return Next(proxy_); }

  static std::string Await(UdpPeer& peer) {
    std::string message;
    EXPECT_TRUE(RunUntil([&] { return !(message = Next(peer)).empty(); }));
    return message;
  }

  void Send(const std::string& message) {
    proxy_.Send(message, sip::kSipPort);
    Settle();
  }
  void Reply(const std::string& request, const std::string& status, const std::string& headers = "") {
    Send(SipResponse(request, status, headers));
  }

  // The first message that the request brings forth.
  std::string Ask(const std::string& request) {
    Send(request);
    return Next();
  }

  // Nothing comes until `delay` has passed, and then this does.
  std::string NextAfter(std::chrono::milliseconds delay) {
    Advance(delay - 1ms);
    EXPECT_EQ(Next(), "");
    Advance(1ms);
    return Next();
  }

  UdpPeer proxy_{kProxyPort, kLoopback};
  Neighbour& database_ = Script(APP_DB_PROCESS_ID);
  Neighbour& messaging_ = Script(APP_SS_PROCESS_ID);
  Neighbour& tool_ = Script(ADMIN_PROCESS_ID);
};

}  // namespace test
