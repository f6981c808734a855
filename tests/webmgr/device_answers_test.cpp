// The answers of the device and firmware commands, from the EMD messages that the server would send.
#include <gmock/gmock.h>

#include "lib/wire/writer.h"
#include "tests/support/sandbox.h"
#include "webmgr/commands.h"

namespace webmgr {
namespace {

EmdFrame Frame(uint8_t event, uint8_t sub_event, const wire::Writer& payload) {
  return {.event = event, .sub_event = sub_event, .payload = payload.view()};
}

wire::Writer ListPart(bool first, bool last, uint16_t id, std::string_view ipei) {
  wire::Writer out;
  out.le32(1u << 16 | 1u << 18).le16(2).le16(1).le16(0).le16(1).u8(first).u8(last).le16(7);
  out.le16(id).u8(1).u8(3);
  wire::Writer fields;
  fields.text(ipei).text("101");
  out.bytes(fields.view()).fill(200 - fields.size());
  return out;
}

TEST(DeviceAnswers, AListInTwoMessagesIsOneArray) {
  State().cgi.output.clear();
  EXPECT_EQ(DeviceListCfm(Frame(0x21, 0x25, wire::Writer{})), CGI_CFM_NOT_MINE);
  EXPECT_EQ(DeviceListCfm(Frame(0x38, 0x5F, ListPart(true, false, 1, "0007712345678"))), CGI_CFM_MORE);
  EXPECT_EQ(DeviceListCfm(Frame(0x38, 0x5F, ListPart(false, true, 2, "a\"b"))), CGI_CFM_DONE);
  EXPECT_EQ(
      State().cgi.output,
      "{\"error\": \"none\", \"tdevices\": \"2\", \"tsubs\": \"1\", \"base\": \"0\", \"devices\":["
      "{\"id\": \"1\",\"subscriped\": \"1\",\"lact\": \"3\",\"ipei\": \"0007712345678\",\"user\": \"101\"},"
      "{\"id\": \"2\",\"subscriped\": \"1\",\"lact\": \"3\",\"ipei\": \"a&quot;b\",\"user\": \"101\"}], "
      "\"walkcnt\": \"7\"}");
}

bool IsJson(const std::string& text);

TEST(DeviceAnswers, AListLongerThanTheAnswerEndsWithItsLastWholeRecord) {
  EXPECT_EQ(DeviceListCfm(Frame(0x38, 0x5F, ListPart(true, false, 1, "0007712345678"))), CGI_CFM_MORE);
  for (uint16_t id = 2; id < 3000; ++id)
    DeviceListCfm(Frame(0x38, 0x5F, ListPart(false, false, id, "0007712345678")));
  EXPECT_EQ(DeviceListCfm(Frame(0x38, 0x5F, ListPart(false, true, 3000, "0007712345678"))), CGI_CFM_DONE);
  const std::string& list = State().cgi.output;
  EXPECT_LT(list.size(), kAnswerLimit);
  EXPECT_TRUE(IsJson(list));
  EXPECT_THAT(list, testing::EndsWith("\"user\": \"101\"}], \"walkcnt\": \"7\"}"));
}

TEST(DeviceAnswers, ADeviceReadHidesThePasswordAndLeavesOutAnEmptyUser) {
  wire::Writer read;
  read.u8(0)
      .le16(5)
      .le32(1u << 16)
      .le16(9)
      .le32(1u << 6 | 1u << 28)
      .text("0007712345678")
      .text("pw")
      .text("Anna");
  EXPECT_EQ(DeviceReadCfm(Frame(0x38, 0x61, read)), CGI_CFM_DONE);
  EXPECT_EQ(State().cgi.output,
            "{\"error\": \"none\",\"device\":[{\"id\": \"5\",\"ipei\": \"0007712345678\"}],"
            "\"user\":[{\"id\": \"9\",\"auth_passwd\": \"********\",\"name\": \"Anna\"}]}");

  wire::Writer no_user;
  no_user.u8(0).le16(5).le32(1u << 16).le16(0).le32(0).text("x");
  DeviceReadCfm(Frame(0x38, 0x61, no_user));
  EXPECT_THAT(State().cgi.output, testing::Not(testing::HasSubstr("user")));

  wire::Writer refused;
  refused.u8(9).le16(5).le32(0).le16(0).le32(0);
  DeviceReadCfm(Frame(0x38, 0x61, refused));
  EXPECT_EQ(State().cgi.output, "{\"error\": \"The IPEI is already used in database.\"}");
}

TEST(DeviceAnswers, UploadedFilesAreValidJsonEvenWhenTheCountIsWrong) {
  wire::Writer two;
  two.u8(2).text("14074800").text("Handset").text("A1").text("14074801").text("Charger").text("B2");
  EXPECT_EQ(FuotaUploadedFilesCfm(Frame(0x33, 0x22, two)), CGI_CFM_NOT_MINE);
  EXPECT_EQ(FuotaUploadedFilesCfm(Frame(0x24, 0xD7, two)), CGI_CFM_DONE);
  EXPECT_EQ(State().cgi.output,
            "{\"error\": \"none\", \"NoOfFiles\":\"2\", \"files\": [{\"error\": \"none\", \"partno\": "
            "\"14074800\", "
            "\"description\": \"Handset\", \"pcs\": \"A1\"},{\"error\": \"none\", \"partno\": \"14074801\", "
            "\"description\": \"Charger\", \"pcs\": \"B2\"}]}");
  wire::Writer nine;
  nine.u8(9);
  FuotaUploadedFilesCfm(Frame(0x24, 0xD7, nine));
  EXPECT_EQ(State().cgi.output, "{\"error\": \"none\", \"NoOfFiles\":\"0\", \"files\": []}");
}

TEST(DeviceAnswers, ActionResultsMustHaveTheirSize) {
  wire::Writer result;
  result.u8(3).u8(0).le16(10).le16(9).le16(1);
  EXPECT_EQ(DeviceActionCfm(Frame(0x38, 0x5B, result)), CGI_CFM_DONE);
  EXPECT_EQ(State().cgi.output,
            "{\"error\": \"none\", \"action\": \"3\", \"status\":\"0\", \"count\":\"10\", \"okcount\":\"9\", "
            "\"invalidcount\":\"1\"}");
  result.u8(0);
  EXPECT_EQ(UserActionCfm(Frame(0x38, 0x59, result)), CGI_CFM_DONE);
  EXPECT_EQ(State().cgi.output, "{\"error\": \"Invalid packed format\"}");
}

// Strictly: UTF-8 too, which jq would mend silently.
bool IsJson(const std::string& text) {
  test::Program checker{{"python3", "-c", "import sys, json; json.loads(sys.stdin.buffer.read().decode())"}};
  checker.Type(text);
  checker.CloseInput();
  return checker.Wait() == 0;
}

// Texts from the server that would break an answer placed as they are.
class HostileText : public testing::TestWithParam<const char*> {};

TEST_P(HostileText, LeavesEveryAnswerValidJson) {
  const std::string text = GetParam();
  std::vector<std::string> answers;

  State().cgi.param[1] = "5";
  GetUserReq();  // without a link only its state is set
  wire::Writer user;
  user.le16(5).u8(0).le32(0xCA73F7FF).le32(0xFB);
  for (int field = 0; field < 40; ++field) user.text(text);
  GetUserCfm(Frame(0x22, 0x2F, user));
  GetUserCfm(Frame(0x36, 0x2A, wire::Writer{}.le16(5).u8(1).u8(2)));
  answers.push_back(State().cgi.output);

  DeviceListCfm(Frame(0x38, 0x5F, ListPart(true, true, 1, text)));
  answers.push_back(State().cgi.output);
  wire::Writer read;
  read.u8(0).le16(5).le32(0x1FFF0000).le16(9).le32(0xFFFFFFFF);
  for (int field = 0; field < 40; ++field) read.text(text);
  DeviceReadCfm(Frame(0x38, 0x61, read));
  answers.push_back(State().cgi.output);
  wire::Writer info;
  info.u8(0).fixed_text(text.substr(0, 63), 64).fixed_text(text.substr(0, 63), 64);
  FirmwareInfoCfm(Frame(0x38, 0x69, info));
  answers.push_back(State().cgi.output);
  ImportExportUserCfm(Frame(0x24, 0xC4, wire::Writer{}.u8(1).text(text)));
  answers.push_back(State().cgi.output);
  FuotaUploadedFilesCfm(Frame(0x24, 0xD7, wire::Writer{}.u8(1).text(text).text(text).text(text)));
  answers.push_back(State().cgi.output);

  for (const std::string& answer : answers) EXPECT_TRUE(IsJson(answer)) << answer;
}

INSTANTIATE_TEST_SUITE_P(DeviceAnswers, HostileText,
                         testing::Values("a\"b\\c", "tab\there\r\n", "\xE9\xFF\x80",
                                         "\xE2\x82\xAC~41:;%&<>'"));

}  // namespace
}  // namespace webmgr
