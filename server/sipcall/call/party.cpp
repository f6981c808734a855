// The name and number that the handset shows for the other party.
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/sipcall/call/handset.h"

namespace sip {
namespace {

constexpr size_t kMaxStatusName = 24;

// An asserted identity takes precedence over the address of the dialog. The result may be null,
// which both SipGetDisplayName and SipGetNumber accept.
const osip_from_t* IdentityOf(const SipCall& call) {
  return call.asserted_identity ? call.asserted_identity.get() : call.other_party.get();
}

// Counts characters, not bytes, so that a cut cannot split a UTF-8 sequence. With a count of 1,
// the bytes C3 A9 61 give C3 A9: A9 is a continuation byte and is passed over, and 61 starts a
// second character.
std::string FirstCharacters(std::string_view utf8, size_t count) {
  size_t end = 0;
  for (; end < utf8.size(); ++end) {
    const bool starts_character = (utf8[end] & 0xC0) != 0x80;
    if (starts_character && count-- == 0) break;
  }
  return std::string{utf8.substr(0, end)};
}

std::string_view BeforeParameters(std::string_view user) { return user.substr(0, user.find(';')); }

}  // namespace

// An empty user passes too; SipGetNumber has sorted that out before it asks.
bool SipIsPhoneNumber(std::string_view user) {
  return BeforeParameters(user).find_first_not_of("0123456789*+,-#") == std::string_view::npos;
}

std::string SipGetDisplayName(const osip_from_t* party) {
  std::string_view name = party ? Text(party->displayname) : "";
  if (name.starts_with('"')) {
    name.remove_prefix(1);
    // A lone quotation mark is empty by now, so nothing more is removed.
    if (name.ends_with('"')) name.remove_suffix(1);
  }
  return FirstCharacters(name, kMaxCallText);
}

std::string SipGetNumber(const osip_from_t* party) {
  if (!party || !party->url) return {};
  const osip_uri_t& uri = *party->url;
  // A "tel" URI has no user part; its number is in the unparsed string.
  const std::string_view user = Text(EqualsIgnoreCase(Text(uri.scheme), "tel") ? uri.string : uri.username);
  for (const std::string_view nobody : {"", "anonymous", "unknown", "null"})
    if (EqualsIgnoreCase(user, nobody)) return {};

  // "1234;phone-context=x" gives "1234", while a user such as "alice" gives the whole URI.
  std::string number = SipIsPhoneNumber(user) ? std::string{BeforeParameters(user)} : ToString(&uri);
  // A name may be cut, but a cut number would be another number, so one that is too long is left
  // out.
  if (number.size() <= kMaxCallText) return number;
  LogMessage(kLogDebug, "Other party no with more than %zu characters will not be sent to handset: (%s).",
             kMaxCallText, number.c_str());
  return {};
}

std::string SipCallGetOtherPartyName(const SipCall& call) { return SipGetDisplayName(IdentityOf(call)); }

std::string SipCallGetOtherPartyNumber(const SipCall& call) { return SipGetNumber(IdentityOf(call)); }

std::string SipCallGetStatusLine(const SipCall& call) {
  // The line break stays even if the name or the number is empty, which keeps each in its place.
  return FirstCharacters(SipCallGetOtherPartyName(call), kMaxStatusName) + "\r\n" +
         SipCallGetOtherPartyNumber(call);
}

}  // namespace sip
