// The requests that the EMD service answers from the configuration keys.
#include <gmock/gmock.h>

#include "lib/qsf/config.h"
#include "proto/emd/admin_options.h"
#include "proto/emd/settings.h"
#include "tests/support/emd_connection.h"
#include "tests/support/peers.h"
#include "tests/support/process_test.h"
#include "tests/support/sandbox.h"

namespace test {
namespace {

using namespace std::chrono_literals;

// Most checks here come in pairs: the answer that emdd gives to a client, and the value that
// configd then holds under the key.
class EmdSettings : public ProcessTest {
 protected:
  EmdSettings() { Start(); }

  // Joins texts in the form the messages use, each closed by a NUL. An empty text is therefore a
  // single 00 and still takes its place in the row.
  static Bytes Texts(std::initializer_list<std::string_view> texts) {
    wire::Writer out;
    for (const std::string_view text : texts) out.text(text);
    return out.ToBytes();
  }

  // As the report generator asks, by way of its interface process.
  Bytes AskAsReportGenerator(EmdEvent event, EmdSubEvent sub_event, ByteView payload = {}) {
    Neighbour& generator = Script(FILE_GEN_PROCESS_ID, Reach::kExternal);
    generator.Send(NewEmdSignal(event, sub_event, payload), APP_EMD_PROCESS_ID, APP_EMD_PRIMITIVE,
                   EMD_CLIENT_REQUEST);
    const Signal answer = generator.Await(APP_EMD_PRIMITIVE, EMD_TO_INTERFACE);
    // If no answer can be read the result is empty, which makes the comparison in the test fail
    // instead of reading from nothing.
    const auto message = ReadEmdSignal(answer);
    return message ? wire::ToBytes(message->payload) : Bytes{};
  }

  // For an answer whose subevent is not the request's plus one.
  Bytes AskFor(EmdSubEvent answer, EmdEvent event, EmdSubEvent sub_event, ByteView payload = {}) {
    client_.Send(event, sub_event, payload);
    return client_.Await(event, answer);
  }

  // Polls because emdd may confirm a write before configd shows the new value. A test that needs
  // only the service's own view reads back at once.
  static bool KeyBecomes(std::string_view key, std::string_view value) {
    return RunUntil([&] { return ConfigGetString(key) == value; });
  }

  Program configuration_{{"configd"}};
  // Delays the start of emdd, the next member, until configd can be asked.
  bool configured_ = WaitUntil([] { return RunProgram({"config", "list"}).status == 0; });
  Program service_{{"emdd"}};
  EmdConnection client_;
};

TEST_F(EmdSettings, CompanyAndMailDataAreKeysAndOnlyTheReportGeneratorSeesThePassword) {
  // Eleven texts, and before anything has been written the first two show defaults that look like
  // labels while the other nine are empty.
  EXPECT_EQ(AskFor(COMPANY_INFO_CFM, InstallationInfoEvent, COMPANY_INFO_READ_REQ),
            Texts({"Company name", "Address", "", "", "", "", "", "", "", "", ""}));
  // The fifth text is left empty on purpose: it must come back as an empty field and not shift
  // those behind it.
  const Bytes company = Texts({"Acme", "1 Road", "1234", "Town", "", "Land", "Ann", "11", "a@x", "12", "13"});
  EXPECT_EQ(
      wire::ToHex(AskFor(COMPANY_INFO_WRITE_CFM, InstallationInfoEvent, COMPANY_INFO_WRITE_REQ, company)),
      "00");
  EXPECT_EQ(AskFor(COMPANY_INFO_CFM, InstallationInfoEvent, COMPANY_INFO_READ_REQ), company);
  EXPECT_TRUE(KeyBecomes("installation.company.name", "Acme"));

  const Bytes addresses = Texts({"smtp.x", "user", "reply@x", "to@x", "cc1@x", "", ""});
  wire::Writer mail;
  // The timing byte 252, the port 587 and then seven texts. The timing is found again as the text
  // "252" under its key at the end of the test.
  mail.u8(252).le16(587).bytes(addresses);
  EXPECT_EQ(
      wire::ToHex(AskFor(EMAIL_INFO_WRITE_CFM, InstallationInfoEvent, EMAIL_INFO_WRITE_REQ, mail.view())),
      "00");
  // The password arrives padded with NULs, and only "pw" counts, as the report generator's answer
  // shows.
  EXPECT_EQ(wire::ToHex(AskFor(SMTP_PASSWORD_WRITE_CFM, InstallationInfoEvent, SMTP_PASSWORD_WRITE_REQ,
                               Bytes{'p', 'w', 0, 0, 0, 0})),
            "00");
  EXPECT_EQ(AskFor(EMAIL_INFO_CFM, InstallationInfoEvent, EMAIL_INFO_READ_REQ), mail.ToBytes());
  // The same request gets one more text when the report generator asks, the password. The ordinary
  // client just before received the settings without it.
  EXPECT_EQ(AskAsReportGenerator(InstallationInfoEvent, EMAIL_INFO_READ_REQ),
            wire::Writer{}.bytes(mail.view()).text("pw").ToBytes());
  EXPECT_TRUE(KeyBecomes("installation.email.mail_timing", "252"));
}

TEST_F(EmdSettings, SipKeysComeWithAStatusAndTheirName) {
  EXPECT_EQ(wire::ToHex(client_.Ask(SIP_EVENT, SIP_KEY_WRITE_REQ, Texts({"sip.localport", "5070"}))), "00");
  // The SIP request refuses a key that does not belong to SIP, although ANY_KEY_WRITE_REQ exists
  // for keys in general.
  EXPECT_EQ(wire::ToHex(client_.Ask(SIP_EVENT, SIP_KEY_WRITE_REQ, Texts({"network.telnet-port", "1"}))),
            "01");
  // The answer repeats the key's name between the status and the value, so a client can match it
  // to its question.
  EXPECT_EQ(client_.Ask(SIP_EVENT, SIP_KEY_READ_REQ, Texts({"sip.localport"})),
            wire::Writer{}.u8(0).text("sip.localport").text("5070").ToBytes());
  EXPECT_EQ(AskAsReportGenerator(SIP_EVENT, SIP_KEY_READ_REQ, Texts({"sip.gruu"})),
            wire::Writer{}.u8(0).text("sip.gruu").text("").ToBytes())
      << "an unset key is no failure";
  EXPECT_TRUE(KeyBecomes("sip.localport", "5070"));
}

TEST_F(EmdSettings, AnyKeyIsWrittenButPasswordsAreNotShown) {
  EXPECT_EQ(wire::ToHex(client_.Ask(AdminOptionsEvent, ANY_KEY_WRITE_REQ, Texts({"dect.pari", "12345"}))),
            "00");
  EXPECT_EQ(wire::ToHex(client_.Ask(AdminOptionsEvent, ANY_KEY_WRITE_REQ, Texts({"sip.auth.password", "x"}))),
            "00");
  // Here the leading byte says whether the key is set, 1 or 0, unlike the status byte of the SIP
  // keys, where 0 is success.
  EXPECT_EQ(client_.Ask(AdminOptionsEvent, ANY_KEY_READ_REQ, Texts({"dect.pari"})),
            wire::Writer{}.u8(1).text("12345").ToBytes());
  // A password that is set is reported as such, with 01, but its text is empty. An unknown key
  // gives 00 first, so the two cases can be told apart.
  EXPECT_EQ(wire::ToHex(client_.Ask(AdminOptionsEvent, ANY_KEY_READ_REQ, Texts({"sip.auth.password"}))),
            "0100");
  EXPECT_EQ(wire::ToHex(client_.Ask(AdminOptionsEvent, ANY_KEY_READ_REQ, Texts({"no.such.key"}))), "0000");
  EXPECT_TRUE(KeyBecomes("dect.pari", "12345"));
  EXPECT_TRUE(KeyBecomes("sip.auth.password", "x"));

  const Bytes unset = client_.Ask(AdminOptionsEvent, LOG_DISPATCH_READ_REQ, Bytes{0});
  // With nothing configured the answer has its full size, all zeros.
  EXPECT_EQ(unset, Bytes(129, 0));
  wire::Writer dispatch;
  dispatch.u8(1).fixed_text("10.0.0.9", kLogDispatchTextSize).fill(9);
  EXPECT_EQ(wire::ToHex(client_.Ask(AdminOptionsEvent, LOG_DISPATCH_WRITE_REQ, dispatch.view())), "00");
  const Bytes set = client_.Ask(AdminOptionsEvent, LOG_DISPATCH_READ_REQ, Bytes{0});
  ASSERT_EQ(set.size(), 129U);
  // The address starts after the leading byte and ends at its first NUL.
  EXPECT_EQ(wire::Reader{ByteView{set}.subspan(1)}.text(), "10.0.0.9");
}

TEST_F(EmdSettings, TimeServersLanguageUpnpAndProvisioningAreKeys) {
  const Bytes ntp = wire::Writer{}.u8(1).u8(7).text("pool.ntp.org").text("CET-1CEST").ToBytes();
  // The confirmation is a status followed by the settings as they now stand, so the client sees
  // what was really stored.
  EXPECT_EQ(AskFor(NTP_CFM, SystemOptionsEvent, NTP_WRITE_REQ, ntp),
            wire::Writer{}.u8(0).bytes(ntp).ToBytes());
  // Four zero bytes mean off, a zero and two empty texts. The 7 and both texts must stay as they
  // were, so that switching on again needs no new input.
  EXPECT_EQ(wire::ToHex(AskFor(NTP_CFM, SystemOptionsEvent, NTP_WRITE_REQ, Bytes(4, 0))),
            wire::ToHex(wire::Writer{}.u8(0).u8(0).u8(7).text("pool.ntp.org").text("CET-1CEST").view()))
      << "switched off, the server is kept";
  EXPECT_TRUE(KeyBecomes("network.ntp.enable", "false"));
  EXPECT_EQ(ConfigGetString("network.ntp"), "pool.ntp.org");

  // A status byte and then 64 65, the letters "de". Unlike most texts here this one has no closing
  // NUL.
  EXPECT_EQ(wire::ToHex(AskFor(LANGUAGE_CFM, SystemOptionsEvent, LANGUAGE_WRITE_REQ, Texts({"de"}))),
            "006465");
  EXPECT_EQ(wire::ToHex(client_.Ask(SystemOptionsEvent, LANGUAGE_READ_REQ)), "006465");
  EXPECT_TRUE(KeyBecomes("language", "de"));

  EXPECT_EQ(wire::ToHex(client_.Ask(SystemOptionsEvent, UPNP_READ_REQ)), "0000");
  // The read that follows on the same connection is handled after this write, so it shows the new
  // state without a wait.
  client_.Send(SystemOptionsEvent, UPNP_WRITE_REQ, Bytes{1, 0});
  EXPECT_EQ(wire::ToHex(client_.Ask(SystemOptionsEvent, UPNP_READ_REQ)), "0100");

  const Bytes provisioning =
      wire::Writer{}.u8(2).le16(30).u8(3).u8(15).u8(1).u8(1).text("http://p/x").text("fw.bin").ToBytes();
  EXPECT_EQ(wire::ToHex(client_.Ask(SystemOptionsEvent, PROVISIONING_WRITE_REQ, provisioning)), "00");
  // The read puts a status byte in front and otherwise returns what was written, byte for byte.
  EXPECT_EQ(client_.Ask(SystemOptionsEvent, PROVISIONING_READ_REQ),
            wire::Writer{}.u8(0).bytes(provisioning).ToBytes());
  EXPECT_TRUE(KeyBecomes("provisioning.method", "static"));
}

TEST_F(EmdSettings, ARestoredConfigurationFileWritesItsKeys) {
  constexpr char kUploaded[] = "/var/www/boa/html/upload/tmp_config_file";
  const auto restore = [&](uint8_t id, std::string_view path) {
    return client_.Ask(AdminOptionsEvent, CONFIG_RESTORE_REQ, wire::Writer{}.u8(id).text(path).view());
  };
  // The results tell the causes apart: 3 for content that is no configuration, 1 for an unknown
  // id, 2 for a path outside the upload directory.
  ASSERT_TRUE(WriteFile(kUploaded, "not a key file"));
  EXPECT_EQ(restore(1, kUploaded), Bytes{3});
  ASSERT_TRUE(WriteFile(kUploaded,
                        "<?xml version=\"1.0\"?>\n<config>\n<key name=\"dect.pari\">777</key>\n"
                        "<key name=\"language\">fr</key>\n</config>\n"));
  // From here on a good file is in place, so the refusals are due to the id or the path alone, and
  // the same file is accepted at the end.
  EXPECT_EQ(restore(7, kUploaded), Bytes{1});
  EXPECT_EQ(restore(1, "/bp_data/config/config.xml"), Bytes{2});
  // This path begins with the upload directory but leaves it again through its ".." parts, so
  // comparing the beginning would not be enough.
  EXPECT_EQ(restore(1, "/var/www/boa/html/upload/../../../../bp_data/config/config.xml"), Bytes{2});
  EXPECT_EQ(restore(1, kUploaded), Bytes{0});
  EXPECT_TRUE(KeyBecomes("dect.pari", "777"));
  EXPECT_TRUE(KeyBecomes("language", "fr"));
}

TEST_F(EmdSettings, TheMessageLogKeepsWhatWasCarriedToAndFromHandsets) {
  const auto device = [](uint8_t shelf, uint8_t card) { return wire::Writer{}.u8(shelf).u8(card).ToBytes(); };
  // Opening chooses the shelf and a number to filter by, and an empty number lets everything
  // through. The answer is a result byte and the count of entries as 32 bits, little-endian.
  const auto open = [&](uint8_t shelf, std::string_view number) {
    wire::Writer request;
    request.u8(shelf).u8(0).fixed_text(number, kMessageLogFilterSize);
    return client_.Ask(AdminOptionsEvent, MESSAGE_LOG_OPEN_REQ, request.view());
  };
  Neighbour& messaging = Script(APP_SS_PROCESS_ID, Reach::kExternal);
  const auto indicate = [&](const Bytes& payload) {
    Signal indication = NewEmdSignal(MsfEvent, 0x38, payload);
    SetOrigin(indication, {});  // for every messaging client
    messaging.Send(std::move(indication), APP_EMD_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_FROM_APP_SS);
  };
  // Shelf 9 gives the result 2 and shelf 2, further down, the result 3. Both come with a count of
  // 0.
  EXPECT_EQ(open(9, ""), (Bytes{2, 0, 0, 0, 0}));
  client_.Send(MsfEvent, 0x21, wire::Writer{}.u8(1).text("101").text("Hello").text("").view());
  indicate(Texts({"102", "Hi"}));
  // Once the client has the indication, the service has handled it, and both messages can be
  // counted in the log.
  EXPECT_EQ(client_.Await(MsfEvent, 0x38), Texts({"102", "Hi"}));

  EXPECT_EQ(open(2, ""), (Bytes{3, 0, 0, 0, 0}));
  EXPECT_EQ(open(1, ""), (Bytes{0, 2, 0, 0, 0}));
  EXPECT_EQ(open(1, "101"), (Bytes{0, 1, 0, 0, 0}));
  // The last opening filtered by "101", so the page holds just the message sent to that number.
  const Bytes first_page = client_.Ask(AdminOptionsEvent, MESSAGE_LOG_PAGE_REQ, device(1, 0));
  wire::Reader page{first_page};
  EXPECT_EQ(page.u8(), 1);
  EXPECT_EQ(page.u8(), 1);
  EXPECT_EQ(page.le32(), 1U);
  EXPECT_EQ(page.u8(), 0x21);
  page.skip(8);
  // The length of the text that follows: "101 Hello" has 3 + 1 + 5 = 9 characters.
  EXPECT_EQ(page.le16(), 9);
  EXPECT_EQ(wire::AsText(page.rest()), "101 Hello");

  // Long texts take several pages, each within one message.
  for (int i = 0; i < 20; ++i) {
    indicate(Texts({std::string(300, 'x')}));
    client_.Await(MsfEvent, 0x38);
  }
  // The two messages from before and the twenty new ones. Opening again also drops the filter and
  // starts the reading at the beginning.
  ASSERT_EQ(open(1, ""), (Bytes{0, 22, 0, 0, 0}));
  unsigned entries = 0;
  // The same request is repeated and each answer carries on where the last one ended. Byte 0 is
  // not zero on the final page, and byte 1 is the number of entries on the page. The tenth page
  // must be the final one, so the loop cannot run for ever.
  for (int pages = 1;; ++pages) {
    const Bytes answer = client_.Ask(AdminOptionsEvent, MESSAGE_LOG_PAGE_REQ, device(1, 0));
    ASSERT_GE(answer.size(), 2U);
    ASSERT_LE(answer.size(), kMaxEmdPayload);
    entries += answer.at(1);
    if (answer.at(0) != 0) break;
    ASSERT_LT(pages, 10);
  }
  EXPECT_EQ(entries, 22U);

  EXPECT_EQ(client_.Ask(AdminOptionsEvent, MESSAGE_LOG_CLEAR_REQ, device(1, 0)), Bytes{0});
  // A cleared log still opens with result 0, and only its count has gone back to nothing.
  EXPECT_EQ(open(1, ""), (Bytes{0, 0, 0, 0, 0}));
}

TEST_F(EmdSettings, UpnpDiscoveryFindsTheDevicesThatAnswerTheSearch) {
  // The test plays the device: it listens on port 1900 in the multicast group of UPnP discovery,
  // where the search is sent.
  UdpPeer device{1900};
  ASSERT_TRUE(device.JoinGroup("239.255.255.250"));
  // The byte is the time to search in seconds, which the search passes on to the devices as "MX:
  // 2".
  client_.Send(AdminOptionsEvent, UPNP_DISCOVER_REQ, Bytes{2});
  const auto search = device.Receive();
  ASSERT_TRUE(search);
  EXPECT_THAT(search->bytes, testing::StartsWith("M-SEARCH * HTTP/1.1\r\n"));
  EXPECT_THAT(search->bytes, testing::HasSubstr("MX: 2\r\n"));
  // One device answers once for each of its services. Both answers give the same location, so the
  // result must list it a single time. The lower-case "location" shows that header names are
  // matched without regard to case.
  for (const std::string_view service : {"upnp:rootdevice", "urn:schemas-upnp-org:device:Basic:1"}) {
    device.Send(
        "HTTP/1.1 200 OK\r\nlocation: http://192.0.2.9:49152/desc.xml\r\nSERVER: Linux UPnP/1.0 cam\r\n"
        "USN: uuid:1234::" +
            std::string{service} + "\r\n\r\n",
        search->port, search->address);
  }
  // An announcement is no answer to the search and must not add a device.
  device.Send("NOTIFY * HTTP/1.1\r\n\r\n", search->port, search->address);
  // The answers are collected until the two seconds are over, so nothing is reported before the
  // clock moves on by three.
  EXPECT_FALSE(client_.Take(AdminOptionsEvent, UPNP_DISCOVER_CFM));
  JumpClock(3s);

  wire::Writer expected;
  // One device, shown by its address without the path "/desc.xml" and by its SERVER header, each
  // in a field of fixed width.
  expected.u8(1)
      .le16(1)
      .le32(1)
      .fixed_text("http://192.0.2.9:49152", 128)
      .fixed_text("Linux UPnP/1.0 cam", 64);
  EXPECT_EQ(client_.Await(AdminOptionsEvent, UPNP_DISCOVER_CFM), expected.ToBytes());
}

}  // namespace
}  // namespace test
