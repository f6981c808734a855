// The database process with a scripted SIP process and one EMD client.
#pragma once

#include <gmock/gmock.h>

#include "lib/qsf/config.h"
#include "tests/server/subscribers.h"
#include "tests/support/emd_client.h"

namespace test {

using Fields = std::map<UserField, std::string>;

class DbTest : public ProcessTest {
 protected:
  DbTest();

  // Forgets everything that is not in the files.
  static void Restart();

  Bytes Ask(EmdSubEvent request, const wire::Writer& payload);
  EmdUserStatus Add(const Fields& fields);
  DbStatus Write(UserId id, const Fields& fields);
  DbStatus Delete(UserId id);
  Fields Read(UserId id, InfoSpec spec);  // empty when there is no such user

  // Reads those of `like`.
  Fields Read(UserId id, const Fields& like);

  // A SIP user with every field that can be written, all different for each `n`.
  static Fields SipUser(int n);

  // What the SIP process has been sent, as "<subevent> [user] [reason or cause] [flags]".
  std::vector<std::string> SipHeard();

  Neighbour& sip_ = Script(PROTOCOL_HANDLER_PROCESS_ID);
  Neighbour& admin_ = Script(ADMIN_PROCESS_ID);
  EmdClient emd_{Script(APP_EMD_PROCESS_ID)};
};

}  // namespace test
