// The outside processes that the EMD service's program hosts, with the server's processes scripted.
#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "proto/emd/admin_options.h"
#include "proto/emd/handset_firmware.h"
#include "proto/emd/settings.h"
#include "proto/signal/app_ss.h"
#include "proto/signal/mr_card.h"
#include "proto/signal/mr_maintenance.h"
#include "proto/signal/phonebook.h"
#include "proto/signal/suota.h"
#include "proto/signal/system_option.h"
#include "tests/support/emd_connection.h"
#include "tests/support/process_test.h"
#include "tests/support/qif_interface.h"
#include "tests/support/sandbox.h"
#include "tests/support/shelf.h"

namespace test {
namespace {

// What the scripted report generator sends back. The be32 fields are big-endian on any host. The
// tests set at most the status and rely on NewSignal for zeros in the rest: the first mail test
// sends the reply without setting a field and expects status 0.
struct EmailReply {
  SignalHeader header;
  be32 status;
  be32 value;
};

// Two clients are connected so that a test can tell an answer meant for one client from an
// indication meant for all: client_ asks, and other_ shows whether anybody else hears of it.
class OutsideProcesses : public ProcessTest {
 protected:
  OutsideProcesses() { Start(); }

  Program configuration_{{"configd"}};
  // Holds back the start of emdd, the next member, until configd answers.
  bool configured_ = WaitUntil([] { return RunProgram({"config", "list"}).status == 0; });
  Program service_{{"emdd"}};
  EmdConnection client_;
  EmdConnection other_;
};

TEST_F(OutsideProcesses, AMailReportIsStartedForTheClientThatAskedAndItsStatusComesBack) {
  Neighbour& generator = Script(FILE_GEN_PROCESS_ID, Reach::kExternal);
  client_.Send(SystemOptionsEvent, EMAIL_REPORT_REQ);
  Signal start = generator.Await(ADMIN_PRIMITIVE, 0);
  ASSERT_TRUE(start);
  EXPECT_EQ(start.header().OrgSrcProcessId, ADMIN_PROCESS_ID)
      << "the report generator answers the administration";

  auto reply = NewSignal(sizeof(EmailReply));
  // The header copied from the start signal carries the origin of the client that asked. It is the
  // only thing in the reply that leads the status back to client_ and keeps it from other_.
  CopyEmdHeader(reply, start);
  generator.Send(std::move(reply), ADMIN_PROCESS_ID, ADMIN_PRIMITIVE, 1);
  EXPECT_EQ(client_.Await(SystemOptionsEvent, EMAIL_REPORT_STATUS_IND), Bytes{0});
  EXPECT_FALSE(other_.Take(SystemOptionsEvent, EMAIL_REPORT_STATUS_IND));

  // The defaults procedure resets the company data.
  client_.Send(InstallationInfoEvent, COMPANY_INFO_WRITE_REQ, wire::Writer{}.text("Acme").view());
  // The confirmation is awaited so that the name is stored before the reset is sent. The two
  // requests travel by different ways, and a reset that overtook the write would leave "Acme" in
  // place.
  client_.Await(InstallationInfoEvent, COMPANY_INFO_WRITE_CFM);
  auto defaults = NewSignal<AdminDefaultsReq>();
  defaults->what = AdminDefaultsReq::kCompanyAndEmail;
  Script(SYSTEM_OPTION_PROCESS_ID, Reach::kExternal).Send(std::move(defaults), ADMIN_PROCESS_ID);
  // "none" is the fallback handed to ConfigGetString, so this waits until the key is unset and not
  // merely changed.
  EXPECT_TRUE(RunUntil([] { return ConfigGetString("installation.company.name", "none") == "none"; }));
}

TEST_F(OutsideProcesses, TimedMailsGoOutByTheClockAndAllClientsHearHowTheyWent) {
  using namespace std::chrono_literals;
  Neighbour& generator = Script(FILE_GEN_PROCESS_ID, Reach::kExternal);
  // Every ten minutes, from the start of the service.
  service_.Stop();
  // The service is stopped before the key is written and started again after it, so that the ten
  // minutes count from a start at which the timing was already set. The clients need new
  // connections because the old ones ended with the old service.
  ConfigSetString("installation.email.mail_timing", "250");
  service_ = Program{{"emdd"}};
  client_ = EmdConnection{};
  other_ = EmdConnection{};
  // A round trip shows that the new service is up and serving before the clock is moved; otherwise
  // some of the minutes could pass before its timer exists.
  client_.Ask(SystemOptionsEvent, FUOTA_FILE_STATUS_REQ, Bytes{0});
  Signal start;
  // Gives the number of one-minute steps before the next mail, or -1 if none comes within eleven.
  // The comma expression counts a miss and yields false, so ten misses before the hit give 10. The
  // signal found stays in start for the checks that follow.
  const auto minutes_to_mail = [&] {
    int minutes = 0;
    const bool sent = JumpUntil(
        [&] { return (start = generator.Take(ADMIN_PRIMITIVE, 0)) || (++minutes, false); }, 11min, 1min);
    return sent ? minutes : -1;
  };
  ASSERT_EQ(minutes_to_mail(), 10);
  EXPECT_EQ(start.header().OrgSrcProcessId, ADMIN_PROCESS_ID);
  EXPECT_EQ(GetOrigin(start).card_type, kUnset) << "no client asked";

  auto reply = NewSignal(sizeof(EmailReply));
  // The copied header has no client in its origin, and that is why the status goes to both clients
  // this time.
  CopyEmdHeader(reply, start);
  reply.As<EmailReply>()->status = 3;
  generator.Send(std::move(reply), ADMIN_PROCESS_ID, ADMIN_PRIMITIVE, 1);
  for (EmdConnection* each : {&client_, &other_})
    EXPECT_EQ(each->Await(SystemOptionsEvent, EMAIL_REPORT_STATUS_IND), Bytes{3});

  // Counted from the first mail, a second one follows after the same time, so the timer is set
  // again after each of these two.
  EXPECT_EQ(minutes_to_mail(), 10);
}

// Method, on or off, shelf, card. The request goes through the real server to the card's interface process,
// which the test plays at its end of the link.
TEST_F(OutsideProcesses, ACardOpenedToRemoteAccessAnswersTheClientThatAsked) {
  using namespace std::chrono_literals;
  WriteFile("/dev/watchdog", "");
  const Program server{{"qgap", "-s"}};
  // The test's end of the link for the card in slot 2, the slot that the accepted requests below
  // name.
  Interface card{MR_INTERFACE, 2};
  // Answers as the card's interface process would. A status other than 0 reports a failure.
  const auto answer = [&](uint32_t status) {
    auto cfm = NewSignal<CardRemoteAccessCfm>();
    cfm->header.DstShelfNo = kUnknownShelf;  // the server's own, which it has not been told here
    cfm->header.OrgSrcShelfNo = 1;           // as the interface process fills in its own place
    cfm->header.OrgSrcCardNo = 2;
    cfm->status = status;
    card.Send(std::move(cfm), ADMIN_PROCESS_ID, CardRemoteAccessCfm::kEvent, CardRemoteAccessCfm::kSubEvent);
  };
  // Both bad requests are refused with 2 without the card having to answer: method 3 does not
  // exist, and neither does card 9.
  EXPECT_EQ(client_.Ask(AdminOptionsEvent, REMOTE_ACCESS_REQ, Bytes{3, 1, 1, 2}), Bytes{2})
      << "no such method";
  EXPECT_EQ(client_.Ask(AdminOptionsEvent, REMOTE_ACCESS_REQ, Bytes{1, 1, 1, 9}), Bytes{2}) << "no such slot";

  // Sent with Send and not with Ask, because the answer can come only after the test has played
  // the card's part.
  client_.Send(AdminOptionsEvent, REMOTE_ACCESS_REQ, Bytes{2, 1, 1, 2});
  const Signal signal = card.ReceiveSignal();
  const auto* request = signal.As<CardRemoteAccessReq>();
  ASSERT_TRUE(request);
  EXPECT_EQ(signal.header().DstProcessId, QAP_IF_MR_PROCESS_ID);
  EXPECT_EQ(signal.sub_event(), CARD_REMOTE_ACCESS_req);
  EXPECT_EQ(request->header.DstCardNo, 2);
  EXPECT_EQ(request->start, 1);
  EXPECT_EQ(request->type, kRemoteAccessLogging);
  // The card's own status is not passed on: 5 becomes the client's general failure, 1.
  answer(5);
  EXPECT_EQ(client_.Await(AdminOptionsEvent, REMOTE_ACCESS_CFM), Bytes{1}) << "the card failed";
  EXPECT_FALSE(other_.Take(AdminOptionsEvent, REMOTE_ACCESS_CFM));

  // An answer that comes after the web command has stopped waiting is no longer the client's.
  client_.Send(AdminOptionsEvent, REMOTE_ACCESS_REQ, Bytes{2, 0, 1, 2});
  ASSERT_TRUE(card.ReceiveSignal().As<CardRemoteAccessReq>());
  // The clock passes the time for which the service waits, so the request is given up before the
  // card answers it.
  JumpClock(6s);
  answer(0);
  // A request that is refused at once serves as a marker. A late answer passed on to the client
  // would show either here, as 0 in place of the 2, or as one more confirmation for Take to find.
  EXPECT_EQ(client_.Ask(AdminOptionsEvent, REMOTE_ACCESS_REQ, Bytes{3, 1, 1, 2}), Bytes{2});
  EXPECT_FALSE(client_.Take(AdminOptionsEvent, REMOTE_ACCESS_CFM)) << "a late answer";
}

// An SSH stop that cannot run while the start is under way fails, and the minute still stops the daemon.
TEST_F(OutsideProcesses, SshStoppedWhileItsStartIsUnderWayIsStillStoppedAfterItsMinute) {
  using namespace std::chrono_literals;
  ReplaceCommand(
      "/etc/init.d/dropbear",
      "case \"$1\" in\n"
      "  start) while [ ! -e /tmp/started ]; do sleep 0.01; done; echo $$ >/var/run/dropbear.pid ;;\n"
      "  stop) rm -f /var/run/dropbear.pid ;;\n"
      "esac\n");
  client_.Send(AdminOptionsEvent, REMOTE_ACCESS_REQ, Bytes{1, 1, 1, 0});
  // The stop may be sent only when the start command is known to run, or it would not meet a start
  // under way.
  ASSERT_TRUE(WaitForCommand("dropbear start"));
  EXPECT_EQ(client_.Ask(AdminOptionsEvent, REMOTE_ACCESS_REQ, Bytes{1, 0, 1, 0}), Bytes{1});
  ASSERT_TRUE(WriteFile("/tmp/started", ""));
  // This is the answer to the start request. The refused stop was answered before it, while the
  // script was still looping.
  EXPECT_EQ(client_.Await(AdminOptionsEvent, REMOTE_ACCESS_CFM), Bytes{0});
  ASSERT_TRUE(FileExists("/var/run/dropbear.pid"));
  // No further request is sent. The clock goes on in steps of ten seconds, for two minutes at
  // most, until the service has run the stop by itself.
  EXPECT_TRUE(JumpUntil([] { return !FileExists("/var/run/dropbear.pid"); }, 2min, 10s));
}

TEST_F(OutsideProcesses, ThePhonebookShowsTheUploadedEntriesInTurn) {
  Neighbour& messaging = Script(APP_SS_PROCESS_ID, Reach::kExternal);
  // Plays the messaging process for handset 7. The caller hands in the context from the previous
  // answer, so the place reached in the phonebook travels with the dialogue.
  const auto ask = [&](uint8_t key, const PhonebookData& context) {
    auto request = NewSignal<PhonebookReq>();
    SetPpAddress(request->header, PpidToPmid(7));
    request->context = context;
    request->key = key;
    messaging.Send(std::move(request), PHONEBOOK_PROCESS_ID);
    return messaging.Await<PhonebookCfm>();
  };
  EXPECT_EQ(ask(0, {})->text.view(), "Phonebook is empty");

  ASSERT_TRUE(WriteFile("/data/db/phonebook.csv", "Ann,100\r\n\"Bob\",200,x\r\n"));
  // The source is set after the file is in place, and the phonebook must then drop its empty
  // state. The change takes a while to arrive, hence the repeated question.
  ConfigSetString("phonebook.source", "csv");
  EXPECT_TRUE(RunUntil([&] { return ask(0, {})->text.view() == "Ann"; })) << "the file is read again";
  PhonebookData context{};
  // Key 0 shows the first entry and key 5 the next one, going round at the end: Ann, then Bob,
  // then Ann again. Bob's line also shows that quotes are removed and a third column is ignored.
  for (const auto& [key, name, number] :
       {std::tuple{0, "Ann", "100"}, {5, "Bob", "200"}, {5, "Ann", "100"}}) {
    auto cfm = ask(key, context);
    ASSERT_TRUE(cfm);
    EXPECT_EQ(cfm->text.view(), name);
    // The number is not a field of the confirmation but a text that follows the structure.
    EXPECT_EQ(wire::Reader{cfm.tail()}.text(), number);
    EXPECT_EQ(GetPpAddress(cfm->header), PpidToPmid(7));
    context = cfm->context;
  }

  // The end of each messaging dialogue is told to the phonebook too, which has nothing to close.
  auto released = NewSignal<MsfReleaseInd>();
  SetPpAddress(released.header(), PpidToPmid(7));
  released->port = PHONEBOOK_PROCESS_ID;
  messaging.Send(std::move(released), PHONEBOOK_PROCESS_ID);
  // This answer also proves that the release sent before it has been dealt with, so the output can
  // be checked for a complaint.
  EXPECT_EQ(ask(0, {})->text.view(), "Ann");
  EXPECT_FALSE(service_.Printed("Unexpected signal")) << service_.Output();
}

TEST_F(OutsideProcesses, HandsetsAreUpdatedWithTheUploadedFileAndAllClientsHearHowItGoes) {
  Neighbour& line = Script(APP_CC_SUOTA_PROCESS_ID, Reach::kExternal);
  // The job names type 4 and, after a count of 2, the handsets 7 and 9. The same bytes are sent
  // twice, once without a file and once with one.
  const Bytes update = wire::Writer{}.u8(1).u8(4).u8(0).fill(6).le16(2).u8(0).u8(0).le16(7).le16(9).ToBytes();
  // The answer repeats the type 04 and adds a result: 01 here, 00 once the file is known.
  EXPECT_EQ(wire::ToHex(client_.Ask(SystemOptionsEvent, FUOTA_UPDATE_REQ, update)), "0401") << "no file yet";
  const Bytes asked = wire::Writer{}.u8(4).text("14234567").ToBytes();
  EXPECT_EQ(client_.Ask(SystemOptionsEvent, UPLOADED_FILES_REQ, asked), Bytes{0});
  ASSERT_TRUE(WriteFile("/tmp/boa/upload/handset.bin", "image"));

  // The path follows the structure as a text, in the way the phonebook's numbers do.
  auto file = NewSignal<HandsetFirmwareInd>(wire::Writer{}.text("/tmp/boa/upload/handset.bin").view());
  file->of_type_14 = 1;
  Script(SYSTEM_OPTION_PROCESS_ID, Reach::kExternal)
      .Send(std::move(file), SUOTA_MANAGER_PROCESS_ID, SYSTEM_OPTION_PRIMITIVE, HANDSET_FIRMWARE_ind);
  // The notice comes by datagram, the client's requests over TCP.
  EXPECT_TRUE(RunUntil([&] {
    // The two ways of transport have no common order, so the file's status is asked for until byte
    // 1, after the repeated type 4, turns 0.
    const Bytes status = client_.Ask(SystemOptionsEvent, FUOTA_FILE_STATUS_REQ, Bytes{4});
    return status.size() > 1 && status[1] == 0;
  }));
  EXPECT_EQ(wire::ToHex(client_.Ask(SystemOptionsEvent, FUOTA_UPDATE_REQ, update)), "0400");
  EXPECT_EQ(client_.Ask(SystemOptionsEvent, UPLOADED_FILES_REQ, asked),
            wire::Writer{}.u8(1).text("-").text("handset.bin").text("-").ToBytes());

  // One request goes out for each handset, in the order of the job, and its address has to match
  // the ppid it carries.
  for (const Ppid ppid : {7, 9}) {
    auto request = line.Await<SuotaUpdateReq>();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->ppid, ppid);
    EXPECT_EQ(GetPpAddress(request->header), PpidToPmid(ppid));
    // The handsets' process is given the path without its leading "/tmp/boa/".
    EXPECT_EQ(wire::Reader{request.tail()}.text(), "upload/handset.bin");
  }
  auto status = NewSignal<SuotaJobStatusInd>();
  status->ppid = 9;
  status->status = 3;
  line.Send(std::move(status), SUOTA_MANAGER_PROCESS_ID);
  // A job's progress is of interest to everybody, so other_ hears it although client_ started the
  // update.
  for (EmdConnection* each : {&client_, &other_}) {
    EXPECT_EQ(each->Await(SystemOptionsEvent, FUOTA_PROGRESS_IND),
              wire::Writer{}.u8(4).u8(3).le16(9).text("None").text("-").ToBytes());
  }

  // Sending to the monitor costs nothing.
  Script(BIP_PROCESS_ID, Reach::kExternal).Send(NewSignal(100), MONITOR_PROCESS_ID, MONITOR_PRIMITIVE, 2);
  EXPECT_EQ(client_.Ask(SystemOptionsEvent, FUOTA_FILE_STATUS_REQ, Bytes{4}),
            wire::Writer{}.u8(4).u8(0).text("/tmp/boa/upload/handset.bin").ToBytes());
}

TEST_F(OutsideProcesses, ANewMusicOnHoldIsCheckedPutInPlaceAndAnnounced) {
  Neighbour& media = Script(MR_MANAGE_PROCESS_ID, Reach::kExternal);
  const auto install = [&](std::string_view name) {
    return client_.Ask(SIP_EVENT, MOH_NEW_FILE_REQ, wire::Writer{}.u8(0).text(name).view());
  };
  // A file of 48 bytes: 12 for RIFF and WAVE, 24 for the format chunk, 8 for the head of the data
  // chunk, and 4 of samples. The RIFF size leaves out its own first 8 bytes, which gives 36 + 4 =
  // 40. The format is PCM, mono, 8000 Hz, 16 bits.
  wire::Writer wav;
  wav.chars("RIFF").le32(36 + 4).chars("WAVE").chars("fmt ").le32(16).le16(1).le16(1).le32(8000).le32(16000);
  wav.le16(2).le16(16).chars("data").le32(4).le32(0);
  // The text is copied before the header is patched, because moh.wav and listed.wav both need the
  // playable form.
  const std::string playable{wire::AsText(wav.view())};
  ASSERT_TRUE(WriteFile("/var/www/boa/html/upload/moh.wav", playable));
  ASSERT_TRUE(WriteFile("/var/www/boa/html/upload/notes.wav", "some text"));
  // Byte 24 holds the sample rate and byte 34 the bits per sample. The rate is put back before the
  // bits are changed, so that each refused file has a single thing wrong with it.
  wav.at(24).le32(44100);
  ASSERT_TRUE(WriteFile("/var/www/boa/html/upload/cd.wav", wire::AsText(wav.view())));
  wav.at(24).le32(8000);
  wav.at(34).le16(8);
  ASSERT_TRUE(WriteFile("/var/www/boa/html/upload/eight.wav", wire::AsText(wav.view())));
  // The media resources read the format chunk at byte 12 and the samples at byte 44, nowhere else.
  ASSERT_TRUE(
      WriteFile("/var/www/boa/html/upload/listed.wav",
                playable.substr(0, 12) + "LIST" + std::string{"\4\0\0\0INFO", 8} + playable.substr(12)));

  // Content that is no WAV file at all gives 1. A WAV file of the wrong form gives 2, among them
  // listed.wav, whose extra chunk of 12 bytes moves the format chunk from byte 12 to byte 24.
  EXPECT_EQ(install("notes.wav"), Bytes{1});
  for (const char* refused : {"cd.wav", "eight.wav", "listed.wav"})
    EXPECT_EQ(install(refused), Bytes{2}) << refused;
  EXPECT_EQ(install("../../../../etc/passwd"), Bytes{2});
  // Looked at after all the refusals and before the good file, so that a load request found here
  // could only come from a refused one.
  EXPECT_FALSE(media.Take(MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_MOH_LOAD_req));
  // A full path to the upload directory is accepted like the bare names above, even with a doubled
  // slash. The file is then moved and not copied: it must be gone from the upload directory.
  EXPECT_EQ(install("/var/www/boa/html/upload//moh.wav"), Bytes{0});
  EXPECT_TRUE(media.Await(MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_MOH_LOAD_req));
  EXPECT_TRUE(FileExists("/data/lib/qgap/moh/moh.wav"));
  EXPECT_FALSE(FileExists("/var/www/boa/html/upload/moh.wav"));
}

}  // namespace
}  // namespace test
