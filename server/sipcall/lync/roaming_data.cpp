// Roaming data and publication faults, read with Expat by the dotted path of the open elements. Expat loads
// no external entity unless asked to, and nothing here asks.
#include "server/sipcall/lync/roaming_data.h"

#include <expat.h>

#include <cstdlib>
#include <memory>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"

namespace sip {
namespace {

constexpr size_t kMaxPath = 255;
constexpr size_t kMaxLine = 63;
constexpr size_t kMaxText = 199;
constexpr uint32_t kStateContainer = 2;
constexpr uint32_t kUserStateInstance = 0x20000000;
constexpr uint32_t kUserTimedInstance = 0x24000000;

struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};
using Parser = std::unique_ptr<XML_ParserStruct, ParserDeleter>;

// The open elements as "a.b.c"; a path that grows too long is kept at its first 255 characters. Names match
// in any letter case.
class PathKeeper {
 public:
  void Open(const char* name) {
    lengths_.push_back(path_.size());
    if (!path_.empty()) path_ += '.';
    path_ += name;
    if (path_.size() > kMaxPath) path_.resize(kMaxPath);
  }
  void Close() {
    if (lengths_.empty()) return;
    path_.resize(lengths_.back());
    lengths_.pop_back();
  }
  bool Is(std::string_view path) const { return EqualsIgnoreCase(path_, path); }

 private:
  std::string path_;
  std::vector<size_t> lengths_;
};

const char* Attribute(const char** attributes, std::string_view name) {
  for (; attributes[0]; attributes += 2) {
    if (EqualsIgnoreCase(attributes[0], name)) return attributes[1];
  }
  return nullptr;
}

uint32_t Number(const char* text) {
  return text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 0;
}

struct RoamingParse {
  const PresenceSlotKeys* slots;
  RoamingData data;
  PathKeeper path;
  bool found_category = false;
  uint32_t container = 0;
  uint32_t instance = 0;
  bool in_line = false;
  std::string text;  // of the element being collected
};

constexpr std::string_view kCategory = "roamingData.categories.category";
constexpr std::string_view kLine = "roamingData.categories.category.userProperties.lines.line";
constexpr std::string_view kMwi = "roamingData.categories.category.mwi";
constexpr std::string_view kFlags = "roamingData.categories.category.routing.preamble.flags";
constexpr std::string_view kAvailability = "roamingData.categories.category.state.availability";
constexpr std::string_view kPrivacySelection =
    "roamingData.categories.category.otherOptions.privacyModeUserSelection";
constexpr std::string_view kCurrentPrivacy =
    "roamingData.categories.category.otherOptions.currentPrivacyMode";
constexpr std::string_view kContainer = "roamingData.containers.container";
constexpr std::string_view kMember = "roamingData.containers.container.member";

void OnCategory(RoamingParse& parse, const char** attributes) {
  const char* name = Attribute(attributes, "name");
  const char* instance = Attribute(attributes, "instance");
  const char* version = Attribute(attributes, "version");
  const char* container = Attribute(attributes, "container");
  if (!name || !instance || !version || !container) return;
  if (!EqualsIgnoreCase(name, "state") && !EqualsIgnoreCase(name, "device") &&
      !EqualsIgnoreCase(name, "routing"))
    return;
  parse.instance = Number(instance);
  parse.container = Number(container);
  parse.found_category = true;
  for (size_t slot = 0; slot < kPresenceSlots; ++slot) {
    const PresenceSlotKey& key = (*parse.slots)[slot];
    if (key.container == parse.container && key.instance == parse.instance) {
      parse.data.versions[slot] = Number(version);
      break;
    }
  }
}

void OnFlags(RoamingParse& parse, const char** attributes) {
  const char* name = Attribute(attributes, "name");
  const char* value = Attribute(attributes, "value");
  if (parse.container != 0 || parse.instance != 0 || !name || !value ||
      !EqualsIgnoreCase(name, "clientflags"))
    return;
  const std::string flags = ToLower(value);
  parse.data.forward_mode = !Contains(flags, "forward_immediate") ? 0 : Contains(flags, "enablecf") ? 2 : 1;
}

void OnMwi(RoamingParse& parse, const char** attributes) {
  const char* waiting = Attribute(attributes, "messageWaiting");
  if (!waiting) return;
  parse.data.mwi = MessageSummary{.waiting = EqualsIgnoreCase(waiting, "true"),
                                  .new_count = Number(Attribute(attributes, "unreadVoiceMailCount")),
                                  .old_count = Number(Attribute(attributes, "readVoiceMailCount"))};
}

void XMLCALL LyncRoamingStartElement(void* user_data, const char* name, const char** attributes) {
  auto& parse = *static_cast<RoamingParse*>(user_data);
  parse.path.Open(name);
  parse.text.clear();
  const PathKeeper& path = parse.path;
  if (path.Is(kCategory)) return OnCategory(parse, attributes);
  if (path.Is(kLine)) {
    const bool uc =
        attributes[0] && EqualsIgnoreCase(attributes[0], "lineType") && EqualsIgnoreCase(attributes[1], "Uc");
    if (uc) parse.data.line.clear();
    parse.in_line = uc;
    return;
  }
  if (path.Is(kMwi)) return OnMwi(parse, attributes);
  if (path.Is(kFlags)) return OnFlags(parse, attributes);
  if (path.Is(kContainer)) {
    const char* id = Attribute(attributes, "id");
    const char* version = Attribute(attributes, "version");
    if (!id || !version) return;
    parse.container = Number(id);
    if (parse.container == 100) parse.data.container_100_version = Number(version);
    if (parse.container == 200) parse.data.container_200_version = Number(version);
    return;
  }
  if (path.Is(kMember)) {
    const char* type = Attribute(attributes, "type");
    if (type && (EqualsIgnoreCase(type, "sameEnterprise") || EqualsIgnoreCase(type, "federated")))
      parse.data.member = true;
  }
}

PrivacySelection SelectionOf(std::string_view text) {
  if (text == "private") return PrivacySelection::kPrivate;
  if (text == "standard") return PrivacySelection::kStandard;
  return PrivacySelection::kOther;
}

CurrentPrivacy CurrentOf(std::string_view text) {
  if (text == "migratingToPrivacy") return CurrentPrivacy::kMigratingToPrivacy;
  if (text == "migratingToStandard") return CurrentPrivacy::kMigratingToStandard;
  if (text == "private") return CurrentPrivacy::kPrivate;
  return CurrentPrivacy::kOther;
}

void XMLCALL LyncRoamingEndElement(void* user_data, const char*) {
  auto& parse = *static_cast<RoamingParse*>(user_data);
  const PathKeeper& path = parse.path;
  if (path.Is(kCategory) || path.Is(kContainer)) {
    parse.container = parse.instance = 0;
  } else if (path.Is(kLine)) {
    parse.in_line = false;
  } else if (path.Is(kAvailability) && parse.container == kStateContainer) {
    const int value = static_cast<int>(Number(parse.text.c_str()));
    if (parse.instance == kUserStateInstance) parse.data.user = value;
    if (parse.instance == kUserTimedInstance) parse.data.user_timed = value;
  } else if (path.Is(kPrivacySelection)) {
    parse.data.privacy_selection = SelectionOf(Trim(parse.text));
  } else if (path.Is(kCurrentPrivacy)) {
    parse.data.current_privacy = CurrentOf(Trim(parse.text));
  }
  parse.text.clear();
  parse.path.Close();
}

void XMLCALL LyncRoamingCharacterData(void* user_data, const char* text, int length) {
  auto& parse = *static_cast<RoamingParse*>(user_data);
  const std::string_view piece{text, static_cast<size_t>(length)};
  if (parse.in_line) {
    parse.data.line.append(piece.substr(0, kMaxLine - std::min(kMaxLine, parse.data.line.size())));
    return;
  }
  parse.text.append(piece.substr(0, kMaxText - std::min(kMaxText, parse.text.size())));
}

std::string CleanLine(std::string_view line) {
  std::string clean;
  for (const char c : line) {
    if (c != ' ' && c != '\r' && c != '\n') clean += c;
  }
  return StartsWithIgnoreCase(clean, "tel:") ? clean : "";
}

struct FaultParse {
  PathKeeper path;
  std::vector<PublishFault> faults;
};

void XMLCALL FaultStart(void* user_data, const char* name, const char** attributes) {
  auto& parse = *static_cast<FaultParse*>(user_data);
  parse.path.Open(name);
  if (!parse.path.Is("Fault.details.operation")) return;
  const char* index = Attribute(attributes, "index");
  const char* version = Attribute(attributes, "version");
  const char* cur_version = Attribute(attributes, "curVersion");
  if (!index || !version || !cur_version) return;
  LogMessage(kLogDebug, "index=%s version=%s curVersion=%s", index, version, cur_version);
  parse.faults.push_back({Number(index), Number(cur_version)});
}

void XMLCALL FaultEnd(void* user_data, const char*) { static_cast<FaultParse*>(user_data)->path.Close(); }

bool Parse(std::string_view body, void* user_data, XML_StartElementHandler start, XML_EndElementHandler end,
           XML_CharacterDataHandler text) {
  const Parser parser{XML_ParserCreate("UTF-8")};
  if (!parser) return false;
  XML_SetUserData(parser.get(), user_data);
  XML_SetElementHandler(parser.get(), start, end);
  if (text) XML_SetCharacterDataHandler(parser.get(), text);
  return XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), XML_TRUE) == XML_STATUS_OK;
}

}  // namespace

std::optional<RoamingData> LyncRoamingParse(std::string_view body, const PresenceSlotKeys& slots,
                                            std::string_view line) {
  RoamingParse parse{.slots = &slots};
  parse.data.line = line;
  const bool parsed =
      Parse(body, &parse, LyncRoamingStartElement, LyncRoamingEndElement, LyncRoamingCharacterData);
  if (!parsed && !parse.found_category) return std::nullopt;
  parse.data.line = CleanLine(parse.data.line);
  return parse.data;
}

std::vector<PublishFault> LyncParsePublishFault(std::string_view body) {
  FaultParse parse;
  Parse(body, &parse, FaultStart, FaultEnd, nullptr);
  return parse.faults;
}

}  // namespace sip
