// Test users for analog lines or SIP, their erasure, the listing of every user with a handset and the display
// of one user.
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "proto/emd/user_data.h"
#include "proto/signal/app_db.h"
#include "server/admin/console/console.h"
#include "server/db/db.h"
#include "server/dect/dect.h"

namespace console {
namespace {

constexpr unsigned kFirstSipStart = 500;
constexpr unsigned kAnalogUserBase = 4000;
constexpr unsigned kSipUserBase = 60000;
constexpr unsigned kDefaultEraseCount = 30;
constexpr EmdSubEvent kDeleteUserByIpei = 0x32;
constexpr uint8_t kChannelsPerCard = 16;
constexpr uint8_t kCardsPerShelf = 8;
constexpr uint8_t kShelves = 8;
constexpr size_t kTextLimit = 24;
constexpr size_t kStandbyLimit = 17;
constexpr size_t kPresentationLimit = 23;

bool HasHandset(UserId user) {
  const Ipei ipei = db_get_device_IPEI(db_get_PPID(user));
  return ipei[0] != 0xFF && ipei != Ipei{};
}

std::string StandbyText(const std::string& first, const std::string& surname, unsigned number) {
  const size_t f = first.size();
  const size_t s = surname.size();
  if (f + s <= kStandbyLimit) return Format("%s %s %04u", first.c_str(), surname.c_str(), number);
  if (f + s <= 22) return first + " " + surname;
  if (f <= 18) return Format("%s %u", first.c_str(), number);
  if (s <= 18) return Format("%s %u", surname.c_str(), number);
  return surname;
}

std::string PresentationText(const std::string& first, const std::string& surname, unsigned number) {
  const std::string candidates[] = {
      Format("Calling %04u %s %s", number, first.c_str(), surname.c_str()),
      Format("Calling %s %s", first.c_str(), surname.c_str()),
      Format("Calling %04u %s", number, surname.c_str()),
      Format("Calling %04u %s", number, first.c_str()),
  };
  for (const std::string& text : candidates) {
    if (text.size() <= kPresentationLimit) return text;
  }
  return Format("Calling %04u ", number);
}

void SendTestUser(unsigned n, char line_type, AnalogPortKey port) {
  const unsigned number = n + (line_type == 'S' ? kSipUserBase : kAnalogUserBase);
  const std::string first = CmdModePickFirstName(n);
  const std::string surname = CmdModePickSurname(n);
  auto request = NewSignal<UserDataWriteReq>();
  request->answer_to = CMD_MODE_PROCESS_ID;
  request->record_count = 1;
  request->field_mask = kAllUserFields;
  request->user_id = kNoUser;
  request->ipei = StringToIpei(Format("00077 000%04u", n)).value_or(Ipei{});
  request->local_no = Format("tempprovuser%04u", number);
  request->name = Format("Virtual %04u", number);
  request->standby_text = StandbyText(first, surname, number);
  request->presentation_text = PresentationText(first, surname, number);
  request->line_type = line_type;
  if (line_type == 'A') request->analog_port = port;
  if (line_type == 'S') {
    request->sip_user_name = Format("tempprovuser%04u", number);
    request->display_name = Format("Virtual %04u", number);
  }
  SendSignalPrio(std::move(request), Priority::kHigh, APP_DB_PROCESS_ID, APP_DB_PRIMITIVE,
                 USER_DATA_WRITE_req);
}

void CmdModeCreateSipUsers(const Line& line, unsigned count, unsigned start) {
  CmdModeOutput(line.instance, "Creating %u SIP users\n", count);
  for (unsigned n = start; n < start + count; ++n) SendTestUser(n, 'S', 0);
  CmdModeOutput(line.instance, "USER_DATA_WRITE_req event for SIP %u users starting from %u has been sent.\n",
                count, start);
}

void CreateAnalogUsers(const Line& line, unsigned count, unsigned start) {
  uint8_t channel = static_cast<uint8_t>(start % kChannelsPerCard);
  uint8_t card = static_cast<uint8_t>(1 + (start / kChannelsPerCard) % kCardsPerShelf);
  auto shelf = static_cast<uint8_t>(1 + start / (kChannelsPerCard * kCardsPerShelf));
  CmdModeOutput(line.instance, "Creating %u AB users, starting on shelf %d, card %d, channel %d\n", count,
                shelf, card, channel);
  for (unsigned n = start; n < start + count && shelf <= kShelves; ++n) {
    SendTestUser(n, 'A',
                 static_cast<AnalogPortKey>(shelf) << 24 | static_cast<AnalogPortKey>(card) << 16 | channel);
    if (++channel < kChannelsPerCard) continue;
    channel = 0;
    if (++card <= kCardsPerShelf) continue;
    card = 1;
    ++shelf;
  }
  CmdModeOutput(line.instance,
                "USER_DATA_WRITE_req event for analogue %u users starting from %u has been sent.\n", count,
                start);
}

// A text that the database holds, or nothing when it is empty.
std::optional<std::string> Present(const DbText& text) {
  if (!text || text.empty()) return std::nullopt;
  return text.str();
}

std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

const char* ListedLineType(char type) {
  switch (type) {
    case 'D': return " DECT2DECT,";
    case 'S': return " SIP,    ";
    case 'X': return " DUMMY,  ";
    case 'A': return " Single, ";
    default: return " UNKNOWN,";
  }
}

std::string ListedUser(UserId user, Ppid ppid) {
  std::string text = Format("PPID: %04d:  %s,", ppid, IpeiToString(db_get_device_IPEI(ppid)).c_str());
  text += Format("  DN: %s,", db_get_LocalNo(user).c_str());
  const auto name = Present(db_get_Name(user));
  text += name && static_cast<uint8_t>((*name)[0]) != 0xFF ? Padded(Format("  Name: %s,", name->c_str()), 34)
                                                           : "  No mame,                        ";
  const auto standby = Present(db_get_StandbyText(user));
  text += standby ? Padded(Format(" Idle txt: %s ", standby->substr(0, kTextLimit).c_str()), 37)
                  : "  No stand by text                ,";
  text += "\n";
  const auto presentation = Present(db_get_PresentationText(user));
  text += presentation ? Padded(Format(" Present txt: %s ", presentation->c_str()), 45)
                       : "  No Presentation text                      ,";
  const SwPartNo part = db_get_device_SwPartNo(ppid).value_or(kUnknownSwPartNo);
  if (std::all_of(part.begin(), part.end(), [](uint8_t byte) { return byte < 0xFF; })) {
    if (const auto pcs = Present(db_get_device_SwPcs(ppid))) {
      text += Format("  SW: %02X%02X %02X%02X, PCS: %s ,", part[0], part[1], part[2], part[3], pcs->c_str());
    }
  } else {
    text += "  No partnumber         ";
  }
  text += ListedLineType(db_get_LineType(user));
  const AnalogPortKey port = db_get_AnalogPort(user);
  if (port == 0xFFFFFFFF) {
    text += "  No Line ID,   ";
  } else {
    text += Format("  Shelf %u, Card %u, ", port >> 24, port >> 16 & 0xFF);
    if ((port & 0xFFFF) != 0xFFFF) text += Format(" Line %u ", port & 0xFFF);
  }
  return text;
}

std::string Bracket(std::string_view bytes, size_t count) {
  std::string text = " [";
  for (size_t i = 0; i < count; ++i)
    text += Format(" %02x", i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0);
  return text + " ] \n";
}

const char* ShownLineType(char type) {
  switch (type) {
    case 'A': return " Single (A/B) ";
    case 'D': return " DECT2DECT,";
    case 'H': return " Hot Desking ";
    case 'S': return " SIP ";
    case 'X': return " DUMMY ";
    default: return " UNKNOWN,";
  }
}

}  // namespace

void CmdModeCreateUsers(const Line& line, unsigned count, unsigned start) {
  CmdModeOutput(line.instance, "trying to create %u users starting from number %u\n", count, start);
  if (static_cast<uint16_t>(start) >= kFirstSipStart) return CmdModeCreateSipUsers(line, count, start);
  CreateAnalogUsers(line, count, start);
}

// Only users above `start` are erased, and none past the last user id.
void CmdModeDeleteUsers(const Line& line, unsigned start, unsigned count) {
  if (count == 0) count = kDefaultEraseCount;
  auto first = static_cast<UserId>(start) + 1;
  while (first <= kMaxUsers && !HasHandset(first)) ++first;
  const UserId last = std::min<UserId>(first + static_cast<UserId>(count) - 1, kMaxUsers);
  for (UserId user = first; user <= last; ++user) {
    if (!HasHandset(user)) continue;
    const std::string ipei = IpeiToString(db_get_device_IPEI(db_get_PPID(user)));
    Signal request = NewEmdSignal(UserDataEvent, kDeleteUserByIpei, wire::Writer{}.le32(1).text(ipei).view());
    SendSignalPrio(std::move(request), Priority::kHigh, APP_DB_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_TO_APP_DB);
  }
  CmdModeOutput(line.instance, "tryed to delete up to %u users from UserId %d \n", count, first);
}

void CmdModeListUsers(Line& line) {
  int shown = 0;
  for (UserId user = 1; user <= db_get_highest_UserId(); ++user) {
    if (!HasHandset(user)) continue;
    const Ppid ppid = db_get_PPID(user);
    OutputText(line.instance, ListedUser(user, ppid));
    const std::string activity = FormatPpActivity(ppid);
    OutputText(line.instance, activity.empty() ? "\n" : activity);
    ++shown;
  }
  if (shown == 0) return CmdModeOutput(line.instance, "There is no user to display\n");
  CmdModeOutput(line.instance, "There is %d users in user data base\n", shown);
}

void CmdModeShowUser(const Line& line, long user) {
  const CmdModeInstance& instance = line.instance;
  if (user < 1 || user > kMaxUsers) return CmdModeOutput(instance, "Error in UserId\n");
  const auto id = static_cast<UserId>(user);
  const Ppid ppid = db_get_PPID(id);
  CmdModeOutput(instance, "UserId: %05d \n", id);
  const Ipei ipei = db_get_device_IPEI(ppid);
  CmdModeOutput(instance, "IPEI:  %s, [ %02x %02x %02x %02x %02x ] \n", IpeiToString(ipei).c_str(), ipei[0],
                ipei[1], ipei[2], ipei[3], ipei[4]);
  const std::string local_no = db_get_LocalNo(id).str().substr(0, kTextLimit);
  if (local_no.empty()) LogMessage(kLogError, "%s No LocalNumber for UserId=%d", "CommandModeHandler", id);
  CmdModeOutput(instance, "%s", (Format("LocalNo/DN: %s,", local_no.c_str()) + Bracket(local_no, 8)).c_str());
  if (const auto name = Present(db_get_Name(id)))
    CmdModeOutput(instance, "%s", (Format("Name: %s,", name->c_str()) + Bracket(*name, 18)).c_str());
  if (const auto standby = Present(db_get_StandbyText(id))) {
    const std::string shown = standby->substr(0, kTextLimit);
    CmdModeOutput(instance, "%s",
                  (Format("Stand by text: %s ", shown.c_str()) + Bracket(*standby, 18)).c_str());
  }
  if (const auto presentation = Present(db_get_PresentationText(id))) {
    CmdModeOutput(
        instance, "%s",
        (Format("Presentationtext: %s ", presentation->c_str()) + Bracket(*presentation, 18)).c_str());
  }
  if (const auto part = db_get_device_SwPartNo(ppid))
    CmdModeOutput(instance, "SW partnumber: %02X%02X %02X%02X \n", (*part)[0], (*part)[1], (*part)[2],
                  (*part)[3]);
  if (const auto pcs = Present(db_get_device_SwPcs(ppid)))
    CmdModeOutput(instance, "%s", (Format("PCS: %s ,", pcs->c_str()) + Bracket(*pcs, 4)).c_str());
  const char type = db_get_LineType(id);
  if (type == 0) {
    CmdModeOutput(instance, "LineType:  UNKNOWN,\n");
  } else {
    CmdModeOutput(instance, "LineType: %s [ %x ] \n", ShownLineType(type), static_cast<unsigned char>(type));
  }
  const AnalogPortKey port = db_get_AnalogPort(id);
  CmdModeOutput(instance, "LineId : %x =   Shelf %u, Card %u, Chanel %u \n", port, port >> 24,
                port >> 16 & 0xFF, port & 0xFFF);
}

}  // namespace console
