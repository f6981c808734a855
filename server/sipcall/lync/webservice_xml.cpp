#include "server/sipcall/lync/webservice_xml.h"

#include <libxml/parser.h>

#include <ctime>

namespace sip::ws {
namespace {

bool HasName(const xmlNode* node, std::string_view name) {
  return node->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(node->name);
}

xmlNode* FirstChildNamed(xmlNode* parent, std::string_view name) {
  for (xmlNode* child = parent->children; child; child = child->next) {
    if (HasName(child, name)) return child;
  }
  return nullptr;
}

// Without this, libxml2 prints its complaints about the peer's text on standard error.
void Quiet(void*, const char*, ...) {}

}  // namespace

XmlDoc ParseXml(std::string_view text) {
  xmlSetGenericErrorFunc(nullptr, Quiet);
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  XmlDoc doc{xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, kOptions)};
  // No answer of these services declares a DTD, and its entities could blow a text up when it is read.
  if (doc && (doc->intSubset || doc->extSubset)) return nullptr;
  return doc;
}

xmlNode* xml_find_path(xmlNode* from, std::string_view path) {
  xmlNode* node = from;
  while (node && !path.empty()) {
    const size_t slash = path.find('/');
    node = FirstChildNamed(node, path.substr(0, slash));
    path = slash == std::string_view::npos ? "" : path.substr(slash + 1);
  }
  return node;
}

xmlNode* xml_next_named_sibling(xmlNode* node) {
  for (xmlNode* next = node->next; next; next = next->next) {
    if (next->type == XML_ELEMENT_NODE && xmlStrEqual(next->name, node->name)) return next;
  }
  return nullptr;
}

xmlNode* FindInDocument(const XmlDoc& doc, std::string_view path) {
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  return root ? xml_find_path(root, path) : nullptr;
}

std::string NodeText(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

std::optional<std::string> NodeAttribute(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) return std::nullopt;
  std::string text = reinterpret_cast<const char*>(value);
  xmlFree(value);
  return text;
}

std::string Serialise(xmlNode* node) {
  const std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer{xmlBufferCreate(), xmlBufferFree};
  if (!buffer || xmlNodeDump(buffer.get(), node->doc, node, 0, 0) < 0) return {};
  return {reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
          static_cast<size_t>(xmlBufferLength(buffer.get()))};
}

std::string XmlText(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '\r': escaped += "&#xD;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string XmlAttr(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\t': escaped += "&#x9;"; break;
      case '\n': escaped += "&#xA;"; break;
      case '\r': escaped += "&#xD;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string XmlTime(std::chrono::seconds since_1970) {
  const time_t time = since_1970.count();
  tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  strftime(text, sizeof text, "%FT%TZ", &parts);
  return text;
}

}  // namespace sip::ws
