// What passes between the database and the SIP process, and the sign-in that rests on it.
#include "tests/support/sandbox.h"

#include "proto/signal/app_ss.h"
#include "proto/signal/scm.h"
#include "tests/server/db/fixture.h"

namespace test {
namespace {

using enum UserField;
using testing::ElementsAre;
using testing::IsEmpty;

// The helpers send as the SIP process or the administration would, while the tests read the
// outcome from `SipHeard` and the `db_get_` calls.
class Endpoints : public DbTest {
 protected:
  // `mask` decides which fields of the request count, so a test may fill a field whose bit is
  // missing and expect it to be ignored. The context comes back in the confirmation. A request
  // from the SIP process is marked as UTF-8, one from the administration is not.
  static SignalOf<UserDataWriteReq> WriteReq(ProcessId from, UserId id, uint32_t mask) {
    auto request = NewSignal<UserDataWriteReq>();
    request->context = 77;
    request->answer_to = from;
    request->record_count = 1;
    request->field_mask = mask;
    request->is_utf8 = from == PROTOCOL_HANDLER_PROCESS_ID;
    request->user_id = id;
    return request;
  }

  // Until this confirmation arrives the database holds the id of a deleted user back, so a test
  // that wants the id again must send it after `Delete`.
  void ConfirmDeletion(UserId id) {
    auto cfm = NewSignal<EndpointDeleteCfm>();
    cfm->user_id = id;
    sip_.Send(std::move(cfm), APP_DB_PROCESS_ID);
  }

  // `length` is separate from `data` so that a test can announce more than it sends.
  void Cache(UserId id, std::string_view name, std::string_view data, uint32_t length) {
    auto request = NewSignal<DataCacheWriteReq>(wire::AsBytes(data));
    request->user_id = id;
    request->name = name;
    request->length = length;
    sip_.Send(std::move(request), APP_DB_PROCESS_ID);
  }
};

TEST_F(Endpoints, FollowTheSipUsers) {
  Add(SipUser(1));
  Add({{kLocalNo, "2"}, {kLineType, "D"}});
  // The two requests together bring one signal with reason 0. The one with reason 3 and all flags
  // comes from `Add`, and the DECT user brings none.
  for (int twice = 0; twice < 2; ++twice)
    admin_.Send(NewSignal(), APP_DB_PROCESS_ID, SCM_PRIMITIVE, INITIAL_SIP_REGISTER_req);
  EXPECT_THAT(SipHeard(), ElementsAre("64 1 3 ffffffff", "64 1 0 0"));

  Fields fields = SipUser(1);
  // Writing back what is stored must stay silent. Since `SipHeard` empties the list, the single
  // signal below belongs to the new password, whose flag is 0x40.
  Write(1, fields);
  fields[kAuthPassword] = "new";
  Write(1, fields);
  EXPECT_THAT(SipHeard(), ElementsAre("64 1 3 40"));

  // The first sighting is reported with reason 1, a later one with reason 2. Switching off passes
  // its code 8 on as the reason and leaves the last RFP at 513.
  db_handset_located(1, 512);
  db_handset_located(1, 513);
  auto switched_off = NewSignal<HandsetEventInd>();
  switched_off->ppid_word = 1;
  switched_off->code = 8;
  admin_.Send(std::move(switched_off), APP_DB_PROCESS_ID);
  EXPECT_THAT(SipHeard(), ElementsAre("64 1 1 0", "64 1 2 0", "64 1 8 0"));
  EXPECT_EQ(db_get_device_LastRfp(1), 513);

  // A change of line type counts as an endpoint going or coming: user 1 is deleted with cause 1,
  // and user 2 is created with all flags, as a new user would be.
  Write(1, {{kLineType, "D"}});
  Write(2, {{kLineType, "S"}});
  EXPECT_THAT(SipHeard(), ElementsAre("66 1 1", "64 2 3 ffffffff"));
}

TEST_F(Endpoints, AnIdIsNotUsedAgainBeforeItsEndpointIsGone) {
  Add(SipUser(1));
  SipHeard();
  Delete(1);
  EXPECT_THAT(SipHeard(), ElementsAre("66 1 9"));
  // Id 1 is free in the list but its endpoint is still being deleted, so the new user gets 2, and
  // its handset PPID 2.
  EXPECT_EQ(Add(SipUser(2)).user_id, 2);
  EXPECT_EQ(db_get_PPID(2), 2);
  ConfirmDeletion(1);
  EXPECT_EQ(Add(SipUser(3)).user_id, 1);
}

TEST_F(Endpoints, TheSipProcessHearsOfItsOwnWritesOnlyForForwarding) {
  Add(SipUser(1));
  SipHeard();
  const std::string hash(32, 'f');
  // 0x40 selects the password and 0x08 the SIP user name. The display name has no bit here.
  auto request = WriteReq(PROTOCOL_HANDLER_PROCESS_ID, 1, 0x40 | 0x08);
  request->auth_password.Fill(hash);
  request->display_name = "not asked for";
  // The literal is split because the `e` of "enya" is a hexadecimal digit and would otherwise be
  // read as part of the escape `\x96`.
  request->sip_user_name =
      "\xD0\x96"
      "enya";
  sip_.Send(std::move(request), APP_DB_PROCESS_ID);
  EXPECT_EQ(sip_.Take<UserDataWriteCfm>()->context, 77U);
  EXPECT_THAT(SipHeard(), IsEmpty());
  EXPECT_EQ(db_get_SipAuthPasswordUtf8(1), hash);

  // The name does not fit the 8-bit texts of the web interface, which must not spoil it by sending it back.
  Write(1, Read(1, SipUser(1)));
  EXPECT_EQ(db_get_SipUserNameUtf8(1),
            "\xD0\x96"
            "enya");

  // The number is left blank, so this write clears the forwarding. Here the SIP process does hear
  // of its own write, and as nobody took the confirmation out, it follows as a plain "21".
  sip_.Send(WriteReq(PROTOCOL_HANDLER_PROCESS_ID, 1, 0x800), APP_DB_PROCESS_ID);
  EXPECT_THAT(SipHeard(), ElementsAre("64 1 3 800", "21"));
  EXPECT_EQ(db_get_CfuNumber(1), "");
}

TEST_F(Endpoints, AWriteCreatesAUserOrReplacesItsHandset) {
  // `kNoUser` asks for a new user, and the answer carries the id it got.
  auto create = WriteReq(ADMIN_PROCESS_ID, kNoUser, kAllUserFields);
  create->ipei = IpeiNumber(1);
  create->local_no = "tempprovuser60500";
  create->line_type = kLineSip;
  admin_.Send(std::move(create), APP_DB_PROCESS_ID);
  EXPECT_EQ(admin_.Take<UserDataWriteCfm>()->user_id, 1);
  ASSERT_EQ(db_subscribe_handset(IpeiNumber(1), "", false), 1);
  AddUser({.local_no = "2", .line_type = kLineDect});
  SipHeard();

  // Serial number 2 belongs to the handset of the second user and must be refused. Number 3 is
  // free, so that one alone reaches the SIP process, with flag 0x4000 for the IPEI.
  for (const auto& [serial, status] : {std::pair{2, DbStatus::kIpeiInUse}, {3, DbStatus::kOk}}) {
    auto replace = WriteReq(ADMIN_PROCESS_ID, 1, 0x4000);
    replace->ipei = IpeiNumber(serial);
    admin_.Send(std::move(replace), APP_DB_PROCESS_ID);
    EXPECT_EQ(admin_.Take<UserDataWriteCfm>()->status, status);
  }
  EXPECT_THAT(SipHeard(), ElementsAre("64 1 3 4000"));
  // The new handset takes over PPID 1, but the subscription belonged to the old one and must not
  // pass to it, even after a reload.
  Restart();
  EXPECT_EQ(db_get_PPID_by_IPEI(IpeiNumber(3)), 1);
  EXPECT_EQ(db_get_PPID_by_IPEI(IpeiNumber(1)), kNoPpid);
  EXPECT_FALSE(db_is_subscribed(1));
}

TEST_F(Endpoints, TheCacheIsPrivateAndGoesWithItsUser) {
  Add(SipUser(1));
  Cache(1, "key", "PEM", 3);
  // Six bytes are announced and five sent, so nothing may be stored. The next name would lead out
  // of the directory of the cache.
  Cache(1, "cert", "short", 6);
  Cache(1, "../x", "PEM", 3);
  Restart();
  EXPECT_EQ(db_data_cache_read(1, "key"), "PEM");
  // The format has no separator, so a second file would show up as more text behind "key 600".
  EXPECT_EQ(RunShell("find /data/db/cache -type f -printf '%f %m'").output, "key 600");

  Delete(1);
  // With the confirmation the next user gets id 1 again, which shows that a cache is not inherited
  // along with an id.
  ConfirmDeletion(1);
  Add(SipUser(1));
  EXPECT_EQ(db_data_cache_read(1, "key"), std::nullopt);
}

class SignIn : public DbTest {
 protected:
  SignIn() {
    Host(USER_DEVICE_BINDING_PROCESS_ID, UserDeviceBindingSignalHandler);
    ConfigSetBool("dect.handset_login", true);
  }

  // Plays one dialogue on the handset: the setup opens it, then each text answers one prompt. The
  // signals carry the PMID of `ppid_`, by which the sign-in process knows the handset.
  void Type(std::initializer_list<const char*> texts) {
    const auto send = [&](Signal signal, SubEvent sub_event) {
      SetPpAddress(signal.header(), PpidToPmid(ppid_));
      messaging_.Send(std::move(signal), USER_DEVICE_BINDING_PROCESS_ID, APP_SS_PRIMITIVE, sub_event);
    };
    send(NewSignal(112), MSF_SETUP_ind);
    for (const char* text : texts)
      send(NewSignal<MsfAsciiStrCfm>(wire::Writer{}.text(text).view()), MSF_ASCII_STR_cfm);
  }

  // Reason 5 marks a create request that comes from a sign-in. The handle has to go back unchanged
  // to `answer_to`. A failing ASSERT leaves just this helper, and the test goes on.
  void AnswerSignIn(SignInResult result) {
    auto request = sip_.Take<EndpointCreateReq>();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->reason, 5U);
    EXPECT_EQ(request->ppid, ppid_);
    auto cfm = NewSignal<EndpointCreateCfm>();
    cfm->handle = request->handle;
    cfm->result = result;
    sip_.Send(std::move(cfm), request->answer_to);
  }

  Neighbour& messaging_ = Script(APP_SS_PROCESS_ID);
  // Initialised after the base class has started the database, but before the constructor body
  // hosts the sign-in process.
  const Ppid ppid_ = db_subscribe_handset(IpeiNumber(9), "", true);
};

TEST_F(SignIn, ANewUserStaysOnlyIfItRegistersAndUntilItSignsOut) {
  Type({"anna@example.org", "wrong"});
  AnswerSignIn(kSignInRefused);
  EXPECT_THAT(SipHeard(), ElementsAre("66 1 11"));
  Type({"anna", "unanswered"});
  // Without an answer from the SIP process the user is dropped again within this time.
  Advance(120s);
  EXPECT_EQ(db_get_UserId_PPID(ppid_), kNoUser);
  // Throws away the unanswered create request, which `AnswerSignIn` could otherwise take for the
  // next one.
  SipHeard();

  Type({"anna@example.org", "secret"});
  AnswerSignIn(kSignInRegistered);
  Advance(10min);
  // The id is looked up because the deletions of the earlier attempts were not confirmed and may
  // still hold theirs.
  const UserId id = db_get_UserId_PPID(ppid_);
  EXPECT_EQ(db_get_SipUserNameUtf8(id), "anna");
  EXPECT_EQ(db_get_SipDomainUtf8(id), "example.org");
  EXPECT_EQ(db_get_SipAuthPasswordUtf8(id), "secret");

  // On a handset that is signed in, "1" signs out. The user made by the sign-in goes, the
  // subscription stays.
  Type({"1"});
  EXPECT_EQ(db_get_highest_UserId(), 0);
  EXPECT_TRUE(db_is_subscribed(ppid_));
}

TEST_F(SignIn, WithAPinTheSipNameIsLeftToTheSipProcess) {
  auto state = NewSignal<PinSignInInd>();
  state->enabled = 1;
  sip_.Send(std::move(state), USER_DEVICE_BINDING_PROCESS_ID);
  Type({"4711", "1234"});
  // The SIP process has not answered yet, so this looks at the user while its registration is
  // pending. The typed number went into the authentication name alone.
  EXPECT_EQ(db_get_SipUserNameUtf8_PPID(ppid_), "");
  EXPECT_EQ(db_get_SipAuthUserUtf8(db_get_UserId_PPID(ppid_)), "4711");
}

TEST_F(SignIn, AListedUserNeedsItsAccessCodeAndOutlastsTheSignOut) {
  const UserId id =
      Add({{kLocalNo, "101"}, {kAccessCode, "1234"}, {kLineType, "S"}, {kAuthPassword, "kept"}}).user_id;
  // Drops the create request that `Add` caused, so that `AnswerSignIn` meets the one of the
  // sign-in.
  SipHeard();
  Type({"101", "4321"});
  EXPECT_EQ(db_get_PPID(id), kNoPpid);
  Type({"101", "1234"});
  AnswerSignIn(kSignInRegistered);
  EXPECT_EQ(db_get_PPID(id), ppid_);
  Type({"1"});
  EXPECT_EQ(db_get_PPID(id), kNoPpid);
  EXPECT_EQ(db_get_SipAuthPasswordUtf8(id), "kept");
}

}  // namespace
}  // namespace test
