// The tags of the stored fields, and the limits that let a user or handset fit its records.
#include "server/db/records.h"

#include <algorithm>
#include <ranges>

#include "proto/signal/app_db.h"
#include "server/core/identity.h"

namespace db {
namespace {

// Each list is walked with `field(tag, member)`, to write a record and to read it. A tag is never used again
// for something else.

void VisitUser(auto& user, auto field) {
  // `user` is const when FieldWriter walks the list and writable when FieldReader does, so one
  // list serves both directions. A new field takes a fresh tag, which must stay below
  // FieldReader::kTags or it is written but not read back.
  field(1, user.local_no);
  field(2, user.name);
  field(3, user.standby_text);
  field(4, user.presentation_text);
  field(5, user.cfu_number);
  field(6, user.access_code);
  field(7, user.line_type);
  field(8, user.analog_port);
  field(9, user.lid);
  field(10, user.barring);
  field(11, user.tx_gain);
  field(12, user.rx_gain);
  field(13, user.ppid);
  field(14, user.ipei);
  field(15, user.sip_user_name);
  field(16, user.sip_domain);
  field(17, user.auth_user);
  field(18, user.auth_password);
}

// The tags start at 1 again, as this list goes to a file of its own. The shared numbers have a tag
// per slot, so a number returns to the slot it came from even though empty slots are not written.
void VisitUserExt(auto& user, auto field) {
  field(1, user.display_name);
  field(2, user.uuid);
  field(3, user.special_behaviour);
  field(4, user.made_by_sign_in);
  field(5, user.sharing_flag);
  field(6, user.sharing_group);
  field(7, user.linked_user);
  field(8, user.shared_numbers[0]);
  field(9, user.shared_numbers[1]);
  field(10, user.shared_numbers[2]);
}

// `subscribed` is missing here on purpose: it is kept in kSubscriptionsFile and worked out again
// by DeviceFrom.
void VisitDevice(auto& device, auto field) {
  field(1, device.ipei);
  field(2, device.access_code);
  field(3, device.product.sw_part_no);
  field(4, device.product.capabilities);
  field(5, device.product.sw_pcs);
  field(6, device.product.hw_pcs);
  field(7, device.product.sw_version);
  field(8, device.product.product_id);
  field(9, device.product.production_stamp);
  field(10, device.product.item_no);
  field(11, device.product.product_name);
  field(12, device.product.model_no);
}

struct FieldWriter {
  TagRecord& record;

  template <typename T>
  void operator()(uint16_t tag, const T& value) const {
    if constexpr (std::is_same_v<T, std::string>) {
      // An empty text needs no element, since a missing tag leaves the member empty when the
      // record is read.
      if (!value.empty()) record.push_back(TagElement::Text(tag, value));
    } else if constexpr (std::is_scalar_v<T>) {
      // Enumerations and bool come this way too, and zero is written like other numbers. A gain of
      // -3 becomes 0xFFFFFFFD with a size of 1; the reader's cast to int8_t turns the low octet
      // 0xFD into -3 again.
      record.push_back(TagElement::Number(tag, static_cast<uint32_t>(value), sizeof value));
    } else {
      record.push_back({tag, wire::ToBytes(value)});
    }
  }
};

// Takes the first element of each tag.
class FieldReader {
 public:
  // Walking backwards lets the earliest element of a tag overwrite the later ones. The table
  // points into `record`, which must therefore outlive the reader.
  explicit FieldReader(TagRecordView record) {
    for (const TagElementView& element : record | std::views::reverse) {
      if (element.tag < kTags) first_[element.tag] = &element;
    }
  }

  template <typename T>
  void operator()(uint16_t tag, T& value) const {
    const TagElementView* element = tag < kTags ? first_[tag] : nullptr;
    // Without an element the member keeps the initial value that User or Device gives it.
    if (!element) return;
    if constexpr (std::is_same_v<T, std::string>) {
      value.assign(wire::TextUpToNul(element->data));
    } else if constexpr (std::is_scalar_v<T>) {
      value = static_cast<T>(element->number());
    } else {
      wire::CopyBytes(element->data, value);
    }
  }

 private:
  static constexpr uint16_t kTags = 32;  // more than any list has

  std::array<const TagElementView*, kTags> first_{};
};

// It names the handset, so that it does not hold for a later one with the same PPID.
constexpr uint16_t kSubscribedIpei = 1;
TagRecord SubscriptionOf(const Ipei& ipei) { return {{kSubscribedIpei, wire::ToBytes(ipei)}}; }

// The empty record of an unsubscribed handset fails at the size, before record[0] is touched. A
// record left by another handset fails at the octets.
bool IsSubscriptionOf(TagRecordView record, const Ipei& ipei) {
  return record.size() == 1 && record[0].tag == kSubscribedIpei && std::ranges::equal(record[0].data, ipei);
}

// What goes into a SIP header must not be able to end its line.
bool IsLine(std::string_view text, size_t max_length) {
  // The length counts octets, so a letter that takes two in UTF-8 counts twice. IsControl compares
  // unsigned values; otherwise the octets from 0x80 up could be negative and pass for control
  // characters.
  return text.size() <= max_length && std::none_of(text.begin(), text.end(), IsControl);
}

bool IsAnalogPort(AnalogPortKey key) {
  // Shelves and cards count from 1 but ports from 0, so the ports of a card are 0 to 15.
  return AnalogShelf(key) >= 1 && AnalogShelf(key) <= kMaxShelves && AnalogCard(key) >= 1 &&
         AnalogCard(key) <= kSlotsPerShelf && AnalogPort(key) < kMaxLinesPerCard;
}

// The three display texts are limited in length alone. The texts after them must also be free of
// control characters, and a UUID may be missing but not malformed.
bool HasSoundTexts(const User& user) {
  for (const std::string* text : {&user.name, &user.standby_text, &user.presentation_text}) {
    if (text->size() > kMaxText) return false;
  }
  for (const std::string* text :
       {&user.sip_user_name, &user.sip_domain, &user.auth_user, &user.auth_password, &user.display_name}) {
    if (!IsLine(*text, kMaxSipText)) return false;
  }
  for (const std::string& number : user.shared_numbers) {
    if (!IsLine(number, kMaxText)) return false;
  }
  return IsLine(user.sharing_group, kMaxSharingGroup) && (user.uuid.empty() || StringToUuid(user.uuid));
}

}  // namespace

// The line type outweighs the flag: a shared handset whose flag is set is still kHandset.
Sharing User::sharing() const {
  if (line_type == kLineSharedHandset) return Sharing::kHandset;
  return sharing_flag != 0 ? Sharing::kLine : Sharing::kNone;
}

// An empty text passes and stands for no code. Codes are texts, so "0012" and "12" differ.
bool IsAccessCode(std::string_view text) {
  return text.size() <= kMaxAccessCode && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The first check that fails decides the status: a user with neither a local number nor a valid
// access code gets kParameterMissing. What has no status of its own ends as kInvalidInput.
DbStatus Validate(const User& user) {
  constexpr std::array kLineTypes{kLineSip,   kLineAnalog,        kLineDect,
                                  kLineSuota, kLineSharedHandset, kLineDummy};
  if (user.local_no.empty() || user.line_type == 0) return DbStatus::kParameterMissing;
  if (!IsLine(user.local_no, kMaxText) || !IsLine(user.cfu_number, kMaxText)) return DbStatus::kInvalidNumber;
  if (!IsAccessCode(user.access_code)) return DbStatus::kInvalidAccessCode;
  if (user.analog_port != kNoAnalogPort && !IsAnalogPort(user.analog_port)) return DbStatus::kInvalidLid;
  // std::abs works on the gain promoted to int, so -128 becomes 128 and is compared properly.
  const bool is_sound = std::count(kLineTypes.begin(), kLineTypes.end(), user.line_type) != 0 &&
                        user.barring <= Barring::kOutgoingBlocked && std::abs(user.tx_gain) <= kMaxUserGain &&
                        std::abs(user.rx_gain) <= kMaxUserGain && HasSoundTexts(user);
  return is_sound ? DbStatus::kOk : DbStatus::kInvalidInput;
}

ProductData Tidied(ProductData product) {
  // The pairs refer to the members of `product`, itself a copy, so the loop edits what is
  // returned.
  const std::pair<std::string&, size_t> texts[] = {
      {product.sw_pcs, sizeof DeviceReadCfm::sw_pcs},
      {product.hw_pcs, sizeof DeviceReadCfm::hw_pcs},
      {product.sw_version, sizeof DeviceReadCfm::sw_version},
      {product.product_id, sizeof DeviceReadCfm::product_id},
      {product.production_stamp, sizeof DeviceReadCfm::production_stamp},
      {product.item_no, sizeof DeviceReadCfm::item_no},
      {product.product_name, sizeof DeviceReadCfm::product_name},
      {product.model_no, sizeof DeviceReadCfm::model_no},
  };
  for (const auto& [text, field_size] : texts) {
    // Dropping comes before cutting, so that dropped characters use up no room. For a field of 8
    // octets, ten characters with two control characters shrink to eight and are then cut to
    // seven; one octet stays free for the closing NUL.
    std::erase_if(text, IsControl);
    if (text.size() >= field_size) text.resize(field_size - 1);
  }
  return product;
}

TagRecord RecordOf(const User* user, File file) {
  TagRecord record;
  if (user && file == kUsersFile) VisitUser(*user, FieldWriter{record});
  if (user && file == kUsersExtFile) VisitUserExt(*user, FieldWriter{record});
  return record;
}

TagRecord RecordOf(const Device* device, File file) {
  TagRecord record;
  if (device && file == kDevicesFile) VisitDevice(*device, FieldWriter{record});
  // A handset that is not subscribed gets the empty record, which IsSubscriptionOf turns down when
  // it is read.
  if (device && file == kSubscriptionsFile && device->subscribed) record = SubscriptionOf(device->ipei);
  return record;
}

// Nothing is validated here. Two empty records give a user without a number or line type, which
// Validate answers with kParameterMissing.
User UserFrom(TagRecordView main, TagRecordView ext) {
  User user;
  VisitUser(user, FieldReader{main});
  VisitUserExt(user, FieldReader{ext});
  return user;
}

Device DeviceFrom(TagRecordView main, TagRecordView subscription) {
  Device device;
  VisitDevice(device, FieldReader{main});
  device.product = Tidied(std::move(device.product));
  // A stored code that is not made of digits, or is too long, is dropped; AccessCodeFor then falls
  // back on the code of the user or the system.
  if (!IsAccessCode(device.access_code)) device.access_code.clear();
  // This needs the IPEI that VisitDevice has just read, because a subscription holds for that
  // handset alone.
  device.subscribed = IsSubscriptionOf(subscription, device.ipei);
  return device;
}

}  // namespace db
