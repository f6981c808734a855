// The key file's XML. A value is bytes in no fixed character set, which XML cannot always carry, so one that
// is not printable ASCII is written in hexadecimal and marked `encoding="hex"`.
#include "host/services/configd/key_file.h"

#include <expat.h>

#include <algorithm>

#include "lib/qsf/text.h"

namespace configd {
namespace {

std::string Escape(std::string_view text) {
  return ReplaceAll(ReplaceAll(ReplaceAll(ReplaceAll(text, "&", "&amp;"), "<", "&lt;"), ">", "&gt;"), "\"",
                    "&quot;");
}

struct Parsed {
  ConfigKeys keys;
  std::string name;
  std::string text;
  bool is_hex = false;
  bool ok = true;
};

void OnStart(void* data, const char* /*element*/, const char** attributes) {
  Parsed& parsed = *static_cast<Parsed*>(data);
  parsed.name.clear();
  parsed.text.clear();
  parsed.is_hex = false;
  for (; *attributes; attributes += 2) {
    const std::string_view name = attributes[0];
    const std::string_view value = attributes[1];
    if (name == "name") parsed.name = value;
    if (name == "encoding") parsed.is_hex = value == "hex";
  }
}

void OnText(void* data, const char* text, int length) {
  static_cast<Parsed*>(data)->text.append(text, static_cast<size_t>(length));
}

void OnEnd(void* data, const char* element) {
  if (std::string_view{element} != "key") return;
  Parsed& parsed = *static_cast<Parsed*>(data);
  const std::optional<Bytes> value =
      parsed.is_hex ? wire::FromHex(parsed.text) : wire::ToBytes(wire::AsBytes(parsed.text));
  const ConfigChange entry{CONFIG_SET, parsed.name, value ? std::string{wire::AsText(*value)} : ""};
  parsed.ok = parsed.ok && value && IsWellFormed(entry);
  ApplyConfigChange(parsed.keys, entry);
}

}  // namespace

std::string FormatKeyFile(const ConfigKeys& keys) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n";
  for (const auto& [key, value] : keys) {
    const bool is_plain =
        std::all_of(value.begin(), value.end(), [](char c) { return c >= ' ' && c <= '~'; });
    xml += Format("  <key name=\"%s\"%s>%s</key>\n", Escape(key).c_str(), is_plain ? "" : " encoding=\"hex\"",
                  (is_plain ? Escape(value) : wire::ToHex(wire::AsBytes(value))).c_str());
  }
  return xml + "</config>\n";
}

std::optional<ConfigKeys> ParseKeyFile(std::string_view text) {
  const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser{XML_ParserCreate(nullptr),
                                                                            XML_ParserFree};
  Parsed parsed;
  XML_SetUserData(parser.get(), &parsed);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser.get(), OnText);
  if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) != XML_STATUS_OK ||
      !parsed.ok) {
    return std::nullopt;
  }
  return std::move(parsed.keys);
}

ConfigKeys ReadableKeys(std::string_view text) {
  ConfigKeys keys;
  for (const std::string_view line : Split(text, '\n')) {
    if (!Contains(line, "<key ")) continue;
    const std::optional<ConfigKeys> one = ParseKeyFile("<config>" + std::string{line} + "</config>");
    if (one) keys.insert(one->begin(), one->end());
  }
  return keys;
}

}  // namespace configd
