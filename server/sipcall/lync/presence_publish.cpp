// The bodies that the endpoint publishes its presence with: rich-presence categories, the routing of its
// calls, and the container members that make its presence visible at all.
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "lib/qsockaddr/sockaddr.h"
#include "server/core/text.h"
#include "server/sip/transaction/requests.h"
#include "server/sipcall/endpoint/endpoint.h"
#include "server/sipcall/lync/presence_slots.h"

namespace sip {
namespace {

constexpr char kPublishType[] = "application/msrtc-category-publish+xml";
constexpr char kContainersType[] = "application/msrtc-setcontainermembers+xml";
constexpr char kRichPresenceNs[] = "http://schemas.microsoft.com/2006/09/sip/rich-presence";
constexpr char kDeviceNs[] = "http://schemas.microsoft.com/2006/09/sip/device";
constexpr char kStateNs[] = "http://schemas.microsoft.com/2006/09/sip/state";
constexpr char kRoutingNs[] = "http://schemas.microsoft.com/02/2006/sip/routing";
constexpr char kContainersNs[] = "http://schemas.microsoft.com/2006/09/sip/container-management";
constexpr char kSchemaInstanceNs[] = "http://www.w3.org/2001/XMLSchema-instance";
constexpr size_t kMaxBody = 8192;
constexpr size_t kMaxAor = 640;
constexpr size_t kMaxGruu = 128;
constexpr int kTimedExpiry = 86400;

constexpr const char* kCapabilities[] = {"text",
                                         "gifInk",
                                         "isfInk",
                                         "applicationSharing",
                                         "voice",
                                         "video",
                                         "containerIntegrity",
                                         "breakthrough",
                                         "contentWhiteboard",
                                         "contentPoll",
                                         "contentPowerPoint",
                                         "contentNativeFile"};

std::string Escaped(std::string_view text, size_t limit) { return XmlEscape(text).substr(0, limit); }

// The opening tag of a slot's publication; `extra` holds further attributes.
std::string PublicationTag(const LyncPresence& presence, const PresenceSlotKeys& keys, size_t slot,
                           const char* category, const char* expire_type, std::string_view extra = "") {
  return Format(
      "<publication categoryName=\"%s\" instance=\"%u\" container=\"%u\" version=\"%u\" "
      "expireType=\"%s\"%.*s",
      category, keys[slot].instance, keys[slot].container, presence.versions[slot], expire_type,
      static_cast<int>(extra.size()), extra.data());
}

std::string Removal(const LyncPresence& presence, const PresenceSlotKeys& keys, size_t slot,
                    const char* expire_type) {
  return PublicationTag(presence, keys, slot, "state", expire_type, " expires=\"0\"") + "/>";
}

std::string StateElement(const char* manual, const char* type, std::string_view content) {
  return Format("<state xmlns=\"%s\" xmlns:xsi=\"%s\" manual=\"%s\" xsi:type=\"%s\">%.*s</state>", kStateNs,
                kSchemaInstanceNs, manual, type, static_cast<int>(content.size()), content.data());
}

std::string AvailabilityOf(int value) { return Format("<availability>%d</availability>", value); }

std::string Device(SipEndpoint& endpoint, const LyncPresence& presence, const PresenceSlotKeys& keys) {
  const std::string aor = Escaped(SipEndpointGetAor(endpoint), kMaxAor);
  std::string capabilities = Format("<capabilities preferred=\"false\" uri=\"%s\">", aor.c_str());
  for (const char* capability : kCapabilities) {
    const char* on = std::string_view{capability} == "voice" ? "true" : "false";
    capabilities += Format("<%s capture=\"%s\" render=\"%s\" publish=\"false\"/>", capability, on, on);
  }
  capabilities += "</capabilities>";
  const std::string gruu = endpoint.gruu ? Escaped(ToString(endpoint.gruu.get()), kMaxGruu) : "";
  return PublicationTag(presence, keys, kDeviceSlot, "device", "endpoint") +
         Format(
             "><device xmlns=\"%s\" endpointId=\"%s\"><gruu>%s</gruu>%s<machineName>%s</machineName></device>"
             "</publication>",
             kDeviceNs, XmlEscape(SipEndpointGetInstanceId(endpoint)).c_str(), gruu.c_str(),
             capabilities.c_str(), q_sockaddr_to_str_no_port(SipEndpointGetLocalAddress(endpoint)).c_str());
}

// Both containers of a state group, or their removal.
std::string StateGroup(const LyncPresence& presence, const PresenceSlotKeys& keys, size_t first, int value,
                       const char* expire_type, const std::string& state) {
  std::string text;
  for (size_t slot = first; slot < first + 2; ++slot) {
    text += value == kRemoved
                ? Removal(presence, keys, slot, expire_type)
                : PublicationTag(presence, keys, slot, "state", expire_type) + ">" + state + "</publication>";
  }
  return text;
}

std::string TimedGroup(const LyncPresence& presence, const PresenceSlotKeys& keys, int value) {
  if (value == kRemoved) {
    return Removal(presence, keys, kUserTimedSlot, "time") +
           Removal(presence, keys, kUserTimedSlot + 1, "time");
  }
  const std::string expires = Format(" expires=\"%d\"", kTimedExpiry);
  const std::string urgent =
      AvailabilityOf(kBusy) +
      "<activity token=\"urgent-interruptions-only\" minAvailability=\"6000\" maxAvailability=\"8999\"/>";
  return PublicationTag(presence, keys, kUserTimedSlot, "state", "time", expires) + ">" +
         StateElement("true", "userState", AvailabilityOf(value)) + "</publication>" +
         PublicationTag(presence, keys, kUserTimedSlot + 1, "state", "time", expires) + ">" +
         StateElement("true", "userState", urgent) + "</publication>";
}

void Send(SipEndpoint& endpoint, const char* type, const std::string& content) {
  if (content.size() > kMaxBody) LogMessage(kLogWarning, "Presence document of %zu bytes", content.size());
  SendService(endpoint, *SipEndpointNewFrom(endpoint), SipBody{type, content});
}

std::string PublishDocument(SipEndpoint& endpoint, const std::string& publications) {
  return Format("<publish xmlns=\"%s\"><publications uri=\"%s\">", kRichPresenceNs,
                Escaped(SipEndpointGetAor(endpoint), kMaxAor).c_str()) +
         publications + "</publications></publish>";
}

// Gives the group's slots the next operation indices.
void Number(LyncPresence& presence, size_t first, size_t count, uint32_t& next) {
  for (size_t slot = first; slot < first + count; ++slot) presence.op_index[slot] = next++;
}

}  // namespace

void LyncPresencePublish(SipEndpoint& endpoint, bool device, int machine, int phone, int user,
                         int user_timed) {
  if (!endpoint.lync_presence) {
    LogMessage(kLogNotice, "Presence (UserName:%s) tried to publish before ready",
               SipEndpointGetUserName(endpoint).c_str());
    return;
  }
  LyncPresence& presence = *endpoint.lync_presence;
  const PresenceSlotKeys keys = LyncPresenceSlotKeys(endpoint);
  presence.op_index = {};
  uint32_t next = 1;
  std::string publications;
  if (device) {
    Number(presence, kDeviceSlot, 1, next);
    publications += Device(endpoint, presence, keys);
  }
  if (phone != kUnchanged) {
    Number(presence, kPhoneSlot, 2, next);
    const std::string activity =
        "<activity token=\"on-the-phone\" minAvailability=\"6000\" maxAvailability=\"8999\"/>";
    publications += StateGroup(presence, keys, kPhoneSlot, phone, "endpoint",
                               StateElement("false", "phoneState", AvailabilityOf(phone) + activity));
    presence.phone = phone;
  }
  if (machine != kUnchanged) {
    Number(presence, kMachineSlot, 2, next);
    publications += StateGroup(
        presence, keys, kMachineSlot, machine, "endpoint",
        StateElement("false", "machineState", AvailabilityOf(machine) + "<device>deskphone</device>"));
    presence.machine = machine;
  }
  if (user != kUnchanged) {
    Number(presence, kUserSlot, 2, next);
    publications += StateGroup(presence, keys, kUserSlot, user, "static",
                               StateElement("true", "userState", AvailabilityOf(user)));
    presence.user = user;
  }
  if (user_timed != kUnchanged) {
    Number(presence, kUserTimedSlot, 2, next);
    publications += TimedGroup(presence, keys, user_timed);
    presence.user_timed = user_timed;
  }
  Send(endpoint, kPublishType, PublishDocument(endpoint, publications));
}

void LyncPresencePublishRouting(SipEndpoint& endpoint, bool enable, const osip_from_t* target) {
  if (!endpoint.lync_presence) {
    LogMessage(kLogNotice, "Presence (UserName:%s) tried to publish before ready",
               SipEndpointGetUserName(endpoint).c_str());
    return;
  }
  LyncPresence& presence = *endpoint.lync_presence;
  presence.forward_enabled = enable;
  if (target != presence.forward_target.get()) presence.forward_target = Clone(target);
  const PresenceSlotKeys keys = LyncPresenceSlotKeys(endpoint);
  presence.op_index = {};
  uint32_t next = 1;
  Number(presence, kRoutingSlot, kPresenceSlots - kRoutingSlot, next);

  const std::string flags =
      std::string{presence.forward_target ? "enablecf " : ""} + (enable ? "forward_immediate" : "");
  std::string preamble = "<preamble><flags name=\"clientflags\" value=\"" + flags + "\"/>";
  if (presence.forward_target) {
    preamble += "<list name=\"forwardto\"><target uri=\"" + XmlEscape(UriOf(presence.forward_target.get())) +
                "\"/></list>";
  }
  preamble += "</preamble>";
  std::string publications;
  for (size_t slot = kRoutingSlot; slot < kPresenceSlots; ++slot) {
    publications +=
        Format(
            "<publication categoryName=\"routing\" instance=\"0\" container=\"%u\" version=\"%u\" "
            "expireType=\"static\"><routing xmlns=\"%s\" name=\"rtcdefault\" version=\"2\" "
            "minSupportedClientVersion=\"4.0.0.0\">",
            keys[slot].container, presence.versions[slot], kRoutingNs) +
        preamble + "</routing></publication>";
  }
  Send(endpoint, kPublishType, PublishDocument(endpoint, publications));
}

void LyncPresenceSendBootstrap(SipEndpoint& endpoint, uint32_t version_200, uint32_t version_100) {
  LogMessage(kLogInfo, "Lync presence bootstrapping");
  Send(endpoint, kContainersType,
       Format(
           "<setContainerMembers xmlns=\"%s\"><container id=\"200\" version=\"%u\"><member action=\"add\" "
           "type=\"sameEnterprise\"/></container><container id=\"100\" version=\"%u\"><member action=\"add\" "
           "type=\"federated\"/></container></setContainerMembers>",
           kContainersNs, version_200, version_100));
}

}  // namespace sip
