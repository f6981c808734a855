// The IP configuration and interface status of each shelf's CPU card in the settings report, with warnings
// about set-ups known to cause trouble. The IP configuration answer asks for the same card's status, and the
// status answer for the next shelf's configuration, one read at a time.
#include <map>

#include "filegen/report_files.h"
#include "filegen/sections.h"
#include "filegen/settings_file.h"
#include "lib/qsf/text.h"

namespace filegen {
namespace {

constexpr EmdSubEvent kIpConfigReadReq = 0x88;
constexpr EmdSubEvent kIpStatusReq = 0x9C;
constexpr uint8_t kCpuSlot = 0;
constexpr size_t kLongestStatus = 511;
constexpr size_t kShortestStatus = 6;  // a status answer with a text in it

enum Field : size_t {
  kAddress,
  kGateway,
  kNetmask,
  kAddressAssignment,
  kDnsAssignment,
  kDnsDomain,
  kPrimaryDns,
  kFieldCount = 22,
};

struct FieldText {
  size_t limit;
  const char* format;  // null for those that this section words itself
};

// In the order of the answer.
// clang-format off
constexpr FieldText kFields[kFieldCount] = {
    {15, nullptr},
    {15, "Gateway: \"%s\", "},
    {15, "Netmask: \"%s\",  "},
    {6,  nullptr},
    {9,  nullptr},
    {99, "DNS domain: \"%s\", "},
    {99, "DNS pri.: \"%s\", "},
    {99, "DNS sec.: \"%s\",  "},
    {24, "MAC Addr.: \"%s\"  "},
    {24, "\nHTTP port: \"%s\"  "},
    {24, "Telnet port: \"%s\"  "},
    {24, "\nIPv4: \"%s\"  "},
    {24, "IPv6: \"%s\"  "},
    {99, "IPv6 Connection type: \"%s\"  "},
    {99, "IPv6 Addr.: \"%s\"  "},
    {99, "IPv6 Subnet Prefix len.: \"%s\"  "},
    {99, "\nIPv6 Gateway: \"%s\"  "},
    {99, "IPv6 assigned: \"%s\"  "},
    {99, "IPv6 DNS domain: \"%s\"  "},
    {99, "\nIPv6 DNS pri. serv.: \"%s\"  "},
    {99, "IPv6 DNS sec. serv.: \"%s\"  "},
    {24, "\nIPv4 VLAN: \"%s\"  "},
};
// clang-format on

// The unreadable-address warnings of interface cards, by shelf and slot, until their status has come.
std::map<std::pair<uint8_t, uint8_t>, std::string>& HeldAddressWarnings() {
  static std::map<std::pair<uint8_t, uint8_t>, std::string> held;
  return held;
}

// One CPU or interface card's IP configuration as the section writes it.
class ConfigSection {
 public:
  ConfigSection(ReportFile& file, uint8_t shelf, uint8_t slot) : file_(file), shelf_(shelf), slot_(slot) {}

  void Write(wire::Reader& in) {
    file_.Print("Shelf: %d, ", shelf_);
    if (slot_ == kCpuSlot) {
      file_.Write(" CPU card     ");
    } else {
      file_.Print("slot no.: %d %s ", slot_, CardTypeAt(shelf_ - 1, slot_ - 1).c_str());
    }
    for (size_t field = 0; field < kFieldCount && !in.empty(); ++field) {
      const std::string text{in.text().substr(0, kFields[field].limit)};
      WriteField(static_cast<Field>(field), text);
    }
    if (!pending_warning_.empty()) AddPendingWarning();
    file_.Write("\n\n");
  }

 private:
  void WriteField(Field field, const std::string& text) {
    switch (field) {
      case kAddress: return WriteAddress(text);
      case kAddressAssignment:
        if (!text.empty()) WriteAddressAssignment(text);
        return AddPendingWarning();
      case kDnsAssignment: return WriteDnsAssignment(text);
      case kPrimaryDns: Shown(field, text); return CheckTimeServer(text);
      default: return Shown(field, text);
    }
  }

  void Shown(Field field, const std::string& text) {
    if (text.empty()) return;
    file_.Write(WithText(kFields[field].format, text));
    if (field == kGateway) gateway_shown_ = true;
    if (field == kNetmask) netmask_shown_ = true;
  }

  void WriteAddress(const std::string& address) {
    if (!address.empty()) return file_.Print("IP address setting: \"%s\", ", address.c_str());
    file_.Write("Can't read IP address from card.");
    pending_warning_ = slot_ == kCpuSlot
                           ? Format("Can't read IP address from CPU card in shelf %d", shelf_) +
                                 " - Please check LAN cabling & switches \n"
                           : Format("Can't read IP address from card %d in shelf %d", slot_, shelf_);
  }

  void WriteAddressAssignment(const std::string& how) {
    if (EqualsIgnoreCase(how, "DHCP")) {
      file_.Print("IP Address assigned by %s, \n", how.c_str());
      State().address_by_dhcp = true;
    } else if (EqualsIgnoreCase(how, "STATIC")) {
      file_.Print("%s assigned IP Address, \n", how.c_str());
      if (!gateway_shown_) AddWarning("IP address assign STATIC, and Gateway is not configured ");
      if (!netmask_shown_) AddWarning("IP address assign STATIC, and Netmask is not configured ");
    } else {
      file_.Print(" \"?%s?\", \n", how.c_str());
    }
  }

  // The warning about an unreadable address waits for the address assignment: with DHCP it is no fault.
  // An interface card's waits for its status too, which shows the address that the card has all the same.
  void AddPendingWarning() {
    if (!pending_warning_.empty() && !State().address_by_dhcp) {
      if (slot_ == kCpuSlot) {
        AddWarning(pending_warning_);
      } else {
        HeldAddressWarnings()[{shelf_, slot_}] = pending_warning_;
      }
    }
    pending_warning_.clear();
  }

  void WriteDnsAssignment(const std::string& how) {
    if (how.empty()) return;
    if (EqualsIgnoreCase(how, "AUTOMATIC")) {
      file_.Print(" DNS Address assigned %s, ", how.c_str());
      State().dns_automatic = true;
    } else if (EqualsIgnoreCase(how, "STATIC")) {
      file_.Print(" %s assigned DNS Address, ", how.c_str());
    } else {
      file_.Print(" \"?%s?\", \n", how.c_str());
    }
  }

  // A time server given by name cannot be found without a name server.
  void CheckTimeServer(const std::string& primary_dns) {
    const RunRecord& run = Run();
    if (run.ntp_enabled && run.ntp_server_by_name && !State().address_by_dhcp && State().dns_automatic &&
        primary_dns.empty())
      AddWarning("The current configuration of NTP, DHCP and DNS can result in wrong time ");
  }

  ReportFile& file_;
  uint8_t shelf_;
  uint8_t slot_;
  std::string pending_warning_;
  bool gateway_shown_ = false;
  bool netmask_shown_ = false;
};

// The text as an interface listing prints it, without what trails behind the printable characters.
std::string_view Printable(std::string_view text) {
  while (!text.empty() && (text.back() < ' ' || text.back() > '}')) text.remove_suffix(1);
  return text;
}

void WriteStatus(uint8_t shelf, uint8_t slot, uint8_t error, size_t length, std::string_view status) {
  ReportFile file = OpenSettings();
  if (error != 0 || length < kShortestStatus) {
    file.Print("IP STATUS rec. len %zu, error %d, shelf %d, card %d \n\n", length, error, shelf, slot);
    return FileGenTrace(5, " ", "IP STATUS rec. error %d, shelf %d, card %d, len %zu \n", error, shelf, slot,
                        length);
  }
  const std::string text{status};
  if (shelf < 1 || shelf > kMaxShelves) {
    file.Print("IP STATUS rec. error %d, shelf %d, card %d: (shelf number is NOT valid)\n%s\n\n", 0, shelf,
               slot, text.c_str());
    return FileGenTrace(5, " ", "IP STATUS rec. error %d, shelf %d, card %d, len %zu \n", 0, shelf, slot,
                        length);
  }
  const std::string shown{Printable(status)};
  if (shown.empty()) return;
  file.Print("Shelf: %d, ", shelf);
  if (slot == kCpuSlot) {
    file.Write(" CPU card :");
  } else {
    file.Print("slot no.: %d :", slot);
  }
  file.Print("IP Status: \n%s \n\n", shown.c_str());
  if (slot != kCpuSlot && Contains(shown, "RX bytes:0 (0.0 B)"))
    AddWarning(Format("Check if card %d in shelf %d is connected to Ethernet - it must be!\n", slot, shelf));
}

}  // namespace

void HandleIpConfigReadCfm(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  const uint8_t shelf = in.u8();
  const uint8_t slot = in.u8();
  const uint8_t error = in.u8();
  if (!InCollectionRun())
    return FileGenTrace(5, " ", "%s : Shelf %d, Card %d, error %d \n", "HandleIpConfigReadCfm", shelf, slot,
                        error);
  if (ReportFile file = OpenSettings()) {
    if (answer.payload.size() <= 3) {
      file.Print("IP_CONFIG_READ_CFM: Shelf %d, Card %d with error %d \n\n", shelf, slot, 0);
    } else if (error == 0) {
      ConfigSection{file, shelf, slot}.Write(in);
    }
  }
  SendEmdRequest(SystemOptionsEvent, kIpStatusReq, Bytes{shelf, slot});
  FileGenTrace(5, " ", "%s : Shelf %d, Card %d, error %d \n", "HandleIpConfigReadCfm", shelf, slot, error);
}

void HandleIpStatusCfm(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  const uint8_t shelf = in.u8();
  const uint8_t slot = in.u8();
  const uint8_t error = answer.payload.size() >= 3 ? in.u8() : 0;
  const std::string_view status = in.empty() ? "" : in.text().substr(0, kLongestStatus);
  const size_t length = answer.payload.size();
  if (InCollectionRun()) WriteStatus(shelf, slot, error, length, status);
  if (const auto held = HeldAddressWarnings().find({shelf, slot}); held != HeldAddressWarnings().end()) {
    if (error != 0 || !Contains(status, "inet ")) AddWarning(held->second);
    HeldAddressWarnings().erase(held);
  }
  FileGenTrace(5, " ", "%s : Shelf %d, Card %d, error %d, len %zu \n", "HandleIpStatusCfm", shelf, slot,
               error, length);
  // An answer of another card belongs to another chain. A CPU card that reports an error, or gives no status,
  // is not followed by the next shelf's, and the run goes on at once: the server's own failure is that short.
  if (slot != kCpuSlot) return;
  if (shelf < Run().shelves && error == 0 && length >= kShortestStatus)
    return QueueEmdRequest(SystemOptionsEvent, kIpConfigReadReq,
                           Bytes{static_cast<uint8_t>(shelf + 1), kCpuSlot});
  if (InCollectionRun()) ReportSequencer();
}

}  // namespace filegen
