// A SIP user made on the web registers at a real registrar once its handset is subscribed, and keeps its
// password through a change that sends the mask back.
#include <gmock/gmock.h>

#include "lib/qsf/config.h"
#include "server/core/process_table.h"
#include "server/db/db.h"
#include "server/sip/config.h"
#include "server/sipcall/endpoint/endpoint.h"
#include "server/sipcall/sipcall.h"
#include "tests/server/subscribers.h"
#include "tests/support/peers.h"
#include "tests/support/process_test.h"
#include "tests/support/sip_servers.h"
#include "tests/webmgr/web_cgi.h"

namespace test {
namespace {

// Takes a SIP user from the web command to a registration at Kamailio. The SIP settings must be in
// place before the server processes start, and emdd must listen before webmgrd is launched. Adding
// the user is not enough: the test also subscribes its handset, directly in the database, before
// it waits for the registration.
class WebSipUser : public ProcessTest {
 protected:
  WebSipUser() {
    ConfigSetString("sip.transport", "udp");
    ConfigSetString("sip.proxy.domain", kLoopback);
    ConfigSetInt("sip.proxy.port", kKamailioPort);
    RegisterServerProcesses(
        {PROTOCOL_HANDLER_PROCESS_ID, RESOLVER_PROCESS_ID, DIST_PROCESS_ID, APP_DB_PROCESS_ID});
    Script(SCM_PROCESS_ID, Reach::kExternal);
    Script(APP_SS_PROCESS_ID);
    Script(ADMIN_PROCESS_ID);
    Start();
    service_ = Program{{"emdd"}};
    EXPECT_TRUE(RunUntil([] { return TcpPortListens(kTelnetPort); }));
    daemon_ = Program{{"webmgrd"}};
    EXPECT_TRUE(RunUntil([] { return !ReadFile("/tmp/vxrdaemon.tmp").empty(); }));
  }

  std::string Web(const std::string& command) {
    Program cgi{{"webui_cgi", command}};
    EXPECT_TRUE(RunUntil([&] { return !cgi.Running(); }));
    return CgiBody(cgi.Output());
  }

  static bool Registers(UserId user) {
    // Both sides must hold: the endpoint exists with no registration under way, and the server
    // counts the user as registered.
    return RunUntil([&] {
      const auto* endpoint = sip::SipEndpointFind(user);
      return endpoint && !endpoint->registering && SipUserRegistered(user);
    });
  }

  Kamailio kamailio_;
  Program service_;
  Program daemon_;
};

TEST_F(WebSipUser, RegistersWithItsPasswordOnceItsHandsetIsSubscribedAlsoAfterAChange) {
  ASSERT_EQ(Web("adduser:00077~200123456:101:Ren~E9:Desk:Rene:1234:S:allow:0:101:secret:-:101:-:0:-:0:0:0:-"),
            "{\"error\": \"none\"}");
  {
    const ProcessScope scope{APP_DB_PROCESS_ID};
    // This is the handset of the web command: ~20 there is an escaped space, so 00077~200123456
    // means 00077 0123456.
    ASSERT_NE(db_subscribe_handset(*StringToIpei("00077 0123456"), "1234", false), kNoPpid);
  }
  ASSERT_TRUE(Registers(1));
  EXPECT_EQ(kamailio_.RegisteredUsers(), 1);

  // A new authentication user makes it register anew, with the stored password that the mask kept.
  const size_t before = kamailio_.Registers().size();
  // The authentication user changes from 101 to ren, while the asterisks stand where the password
  // goes.
  ASSERT_EQ(
      Web("changeuser:00077~200123456:1:101:Ren:Desk:Rene:1234:S:allow:0:0:-:0:0:ren:********:101:-:-:0:-"),
      "{\"error\": \"none\"}");
  EXPECT_EQ(db_get_SipAuthPasswordUtf8(1), "secret");
  // The user is already registered, so Registers alone could succeed on the old registration; a
  // new request at the registrar has to be seen first.
  ASSERT_TRUE(RunUntil([&] { return kamailio_.Registers().size() > before; }));
  ASSERT_TRUE(Registers(1));
  EXPECT_EQ(kamailio_.RegisteredUsers(), 1);
}

}  // namespace
}  // namespace test
