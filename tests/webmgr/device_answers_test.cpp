// The answers of the device and firmware commands, from the EMD messages that the server would send.
#include <gmock/gmock.h>

#include "lib/wire/writer.h"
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

}  // namespace
}  // namespace webmgr
