// The device list and the details of one device: records of NUL-terminated field strings, one for each
// named bit of their masks.
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "webmgr/command_kit.h"
#include "webmgr/commands.h"
#include "webmgr/emd_payload.h"

namespace webmgr {
namespace {

constexpr uint8_t kDeviceList_req = 0x5E, kDeviceList_cfm = 0x5F;
constexpr uint8_t kDeviceRead_req = 0x60, kDeviceRead_cfm = 0x61;
constexpr uint32_t kListMask = 0x0C3D0000;
constexpr uint32_t kReadDeviceMask = 0x0EBF0000;
constexpr uint32_t kReadUserMask = 0xFFFFFFFF;
constexpr size_t kRecordSize = 204;
constexpr size_t kFieldArea = 200;
constexpr size_t kFieldLimit = 100;
constexpr char kPasswordMask[] = "********";
constexpr size_t kClosingRoom = 40;  // for "], \"walkcnt\": ...}"

struct FieldName {
  int bit;
  const char* name;
};

// clang-format off
constexpr FieldName kDeviceFields[] = {
    {16, "ipei"}, {17, "access"}, {18, "user"}, {19, "part_number"}, {20, "swpcs"}, {21, "hwpcs"}, {22, "swver"},
    {23, "proid"}, {24, "prodate"}, {25, "itemno"}, {26, "pro_name"}, {27, "model_no"}, {28, "ngcap"},
};
constexpr FieldName kUserFields[] = {
    {0, "standbytxt"}, {3, "username"}, {4, "domain"}, {5, "auth_user"}, {6, "auth_passwd"}, {7, "displayname"},
    {10, "disabled"}, {11, "cfu"}, {12, "uui"}, {13, "access"}, {14, "bdevice"}, {23, "pprights"}, {24, "sharing"},
    {25, "sharing_group"}, {26, "gain"}, {27, "localno"}, {28, "name"}, {29, "presentxt"}, {30, "linetype"},
    {31, "lid"},
};
// clang-format on

// Appends `,"name": "value"` for each named bit that is set; false once a string could not be read.
template <size_t N>
bool AppendFields(std::string& out, const FieldName (&names)[N], uint32_t mask, ByteView area, size_t& at) {
  for (const FieldName& field : names) {
    if (!(mask & (1u << field.bit))) continue;
    if (at >= area.size()) return false;
    std::string value = strEncode(Escape::kHexBytes, kFieldLimit, area, at);
    if (std::string_view{field.name} == "auth_passwd" && !value.empty()) value = kPasswordMask;
    out += Format(",\"%s\": \"%s\"", field.name, value.c_str());
  }
  return true;
}

}  // namespace

int DeviceListReq() {
  wire::Writer out;
  out.u8(static_cast<uint8_t>(Number(1))).le16(static_cast<uint16_t>(Number(2))).le32(kListMask);
  return SendEmd(kAdminOptionsEvent, kDeviceList_req, out.view()) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int DeviceListCfm(const EmdFrame& message) {
  if (!IsAdminOptionsMsg(message, kDeviceList_cfm)) return CGI_CFM_NOT_MINE;
  wire::Reader in{message.payload};
  const uint32_t mask = in.le32();
  const uint16_t devices = in.le16(), subscribed = in.le16(), base = in.le16(), records = in.le16();
  const uint8_t first = in.u8(), last = in.u8();
  const uint16_t walk = in.le16();
  if (!in.ok()) return CGI_CFM_NOT_MINE;
  std::string& output = State().cgi.output;
  if (first || output.empty()) {
    output = Format(
        "{\"error\": \"none\", \"tdevices\": \"%u\", \"tsubs\": \"%u\", \"base\": \"%u\", \"devices\":[",
        devices, subscribed, base);
  }
  for (uint16_t i = 0; i < records; ++i) {
    const ByteView record = in.bytes(kRecordSize);
    if (!in.ok()) break;
    wire::Reader head{record};
    const uint16_t id = head.le16();
    const uint8_t is_subscribed = head.u8(), activity = head.u8();
    std::string object =
        Format("{\"id\": \"%u\",\"subscriped\": \"%u\",\"lact\": \"%u\"", id, is_subscribed, activity);
    size_t at = 0;
    if (!AppendFields(object, kDeviceFields, mask, record.subspan(4, kFieldArea), at)) {
      LogMessage(kLogError, "Device Info parser error in devicelistConf");
    }
    object += "}";
    // A list that the answer cannot hold ends with the last whole record, still closed.
    if (output.size() + object.size() + kClosingRoom >= kAnswerLimit) break;
    if (!output.ends_with('[')) output += ",";
    output += object;
  }
  if (last) output += Format("], \"walkcnt\": \"%u\"}", walk);
  return last ? CGI_CFM_DONE : CGI_CFM_MORE;
}

int DeviceReadReq() {
  wire::Writer out;
  out.le16(static_cast<uint16_t>(Number(1))).le32(kReadDeviceMask).le32(kReadUserMask);
  return SendEmd(kAdminOptionsEvent, kDeviceRead_req, out.view()) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int DeviceReadCfm(const EmdFrame& message) {
  if (!IsAdminOptionsMsg(message, kDeviceRead_cfm)) return CGI_CFM_NOT_MINE;
  wire::Reader in{message.payload};
  const uint8_t status = in.u8();
  const uint16_t device = in.le16();
  const uint32_t device_mask = in.le32();
  const uint16_t user = in.le16();
  const uint32_t user_mask = in.le32();
  if (in.ok() && status != 0) {
    State().cgi.output = Format("{\"error\": \"%s\"}", UserDbStatusText(status));
    return CGI_CFM_DONE;
  }
  if (!in.ok()) {
    State().cgi.output = Format("{\"error\": \"%s\"}", UserDbStatusText(status ? status : 7));
    return CGI_CFM_DONE;
  }
  std::string text = "{\"error\": \"none\"";
  size_t at = in.position();
  if (device_mask) {
    text += Format(",\"device\":[{\"id\": \"%u\"", device);
    if (!AppendFields(text, kDeviceFields, device_mask, message.payload, at)) {
      LogMessage(kLogError, "Device Info parser error in devicereadConf");
    }
    text += "}]";
  }
  if (user_mask) {
    text += Format(",\"user\":[{\"id\": \"%u\"", user);
    if (!AppendFields(text, kUserFields, user_mask, message.payload, at)) {
      LogMessage(kLogError, "User Info parser error in devicereadConf");
    }
    text += "}]";
  }
  State().cgi.output = text + "}";
  return CGI_CFM_DONE;
}

}  // namespace webmgr
