// What the web-service client does with XML: the answers are parsed with libxml2 and searched by paths of
// local names; the requests are written as text, each inserted value escaped as exclusive canonicalisation
// writes it, so that a signed fragment is the very text whose digest the service computes.
#pragma once

#include <libxml/tree.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sip::ws {

struct XmlDocDeleter {
  void operator()(xmlDoc* doc) const;
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocDeleter>;

// Null when the text is not well-formed or declares a DTD, or when libxml2 cannot be loaded, which is logged.
// No external entity is ever loaded.
XmlDoc ParseXml(std::string_view text);

// From the children of `from`, one local name after the other; at each step the first child of that name.
xmlNode* xml_find_path(xmlNode* from, std::string_view path);
// The first child that is an element, past any white space.
xmlNode* FirstElementChild(xmlNode* node);
// The next sibling element of the same local name.
xmlNode* xml_next_named_sibling(xmlNode* node);
// Below the document element, where the answers' paths begin.
xmlNode* FindInDocument(const XmlDoc& doc, std::string_view path);

std::string NodeText(const xmlNode* node);
std::optional<std::string> NodeAttribute(const xmlNode* node, const char* name);
// The element and all below it, as it stood.
std::string Serialise(xmlNode* node);

// Character data and attribute values, escaped.
std::string XmlText(std::string_view text);
std::string XmlAttr(std::string_view text);

// "%FT%TZ" in UTC.
std::string XmlTime(std::chrono::seconds since_1970);

}  // namespace sip::ws
