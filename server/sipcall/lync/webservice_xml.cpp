/*
 * Reads and writes the XML of the web services through a libxml2 that is loaded at run time.
 * ParseXml comes first: it loads the library and sets the shared function table that the other
 * calls into libxml2 go through, and it returns a document that frees itself. Nodes found by the
 * path functions belong to that document and must not outlive it, while text, attributes and
 * serialised nodes are returned as copies. The escaping and time functions need no library and may
 * be called before any parse.
 */
#include "server/sipcall/lync/webservice_xml.h"

#include <libxml/parser.h>

#include <ctime>

#include "lib/qsf/shared_library.h"

namespace sip::ws {
namespace {

// libxml2, with ICU below it, is loaded for the first answer that is parsed: only Lync's web services
// send XML, and the loading and relocation would cost every start of the program.
struct Xml {
  decltype(&xmlSetGenericErrorFunc) SetGenericErrorFunc;
  decltype(&xmlReadMemory) ReadMemory;
  decltype(&xmlFreeDoc) FreeDoc;
  decltype(&xmlStrEqual) StrEqual;
  decltype(&xmlDocGetRootElement) DocGetRootElement;
  decltype(&xmlFirstElementChild) FirstElementChild;
  decltype(&xmlNodeGetContent) NodeGetContent;
  decltype(&xmlGetProp) GetProp;
  decltype(&xmlBufferCreate) BufferCreate;
  decltype(&xmlBufferFree) BufferFree;
  decltype(&xmlNodeDump) NodeDump;
  decltype(&xmlBufferContent) BufferContent;
  decltype(&xmlBufferLength) BufferLength;
  xmlFreeFunc* free;  // a variable of the library
};

// Null when the library or one of its functions is missing, which is logged.
const Xml* LoadXml() {
  // Loaded on the first call and kept until the program ends, as the table points into it.
  static const SharedLibrary library{WEBSERVICE_XML_LIBRARY};
  // Filled by position, so the order must be that of the struct's members.
  static const Xml functions{
      library.Find<decltype(xmlSetGenericErrorFunc)>("xmlSetGenericErrorFunc"),
      library.Find<decltype(xmlReadMemory)>("xmlReadMemory"),
      library.Find<decltype(xmlFreeDoc)>("xmlFreeDoc"),
      library.Find<decltype(xmlStrEqual)>("xmlStrEqual"),
      library.Find<decltype(xmlDocGetRootElement)>("xmlDocGetRootElement"),
      library.Find<decltype(xmlFirstElementChild)>("xmlFirstElementChild"),
      library.Find<decltype(xmlNodeGetContent)>("xmlNodeGetContent"),
      library.Find<decltype(xmlGetProp)>("xmlGetProp"),
      library.Find<decltype(xmlBufferCreate)>("xmlBufferCreate"),
      library.Find<decltype(xmlBufferFree)>("xmlBufferFree"),
      library.Find<decltype(xmlNodeDump)>("xmlNodeDump"),
      library.Find<decltype(xmlBufferContent)>("xmlBufferContent"),
      library.Find<decltype(xmlBufferLength)>("xmlBufferLength"),
      library.Find<xmlFreeFunc>("xmlFree"),
  };
  // Asked after the lookups above and remembered: a failed load is not tried again.
  static const bool is_whole = library.HasAll();
  return is_whole ? &functions : nullptr;
}

// Set by the first parse: every other call takes a node or a document that it made.
const Xml* xml = nullptr;

// Reads the library's variable at each call, since xmlFree is a pointer to the function and not
// the function itself.
void Free(void* memory) { (*xml->free)(memory); }

// Compares the name without its prefix, which libxml2 keeps apart, and ignores the namespace.
// "Body" thus matches whatever prefix the service chose.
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

// The table is set whenever this runs, because unique_ptr does not call its deleter for a null
// document.
void XmlDocDeleter::operator()(xmlDoc* doc) const { xml->FreeDoc(doc); }

XmlDoc ParseXml(std::string_view text) {
  xml = LoadXml();
  if (!xml) return nullptr;
  xml->SetGenericErrorFunc(nullptr, Quiet);
  // NONET keeps the parser from fetching anything over the network; the other two silence its
  // reports about a malformed text, for which ReadMemory returns null.
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  XmlDoc doc{xml->ReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, kOptions)};
  // No answer of these services declares a DTD, and its entities could blow a text up when it is read.
  if (doc && (doc->intSubset || doc->extSubset)) return nullptr;
  return doc;
}

// Follows the path one child at a time and takes the first match at each step, without going back
// to try a later one. For "service/port" it finds service, then goes on with "port", whose missing
// slash ends the path. An empty path gives the start node, a null start gives null.
xmlNode* xml_find_path(xmlNode* from, std::string_view path) {
  xmlNode* node = from;
  while (node && !path.empty()) {
    const size_t slash = path.find('/');
    node = FirstChildNamed(node, path.substr(0, slash));
    path = slash == std::string_view::npos ? "" : path.substr(slash + 1);
  }
  return node;
}

xmlNode* FirstElementChild(xmlNode* node) { return xml->FirstElementChild(node); }

xmlNode* xml_next_named_sibling(xmlNode* node) {
  for (xmlNode* next = node->next; next; next = next->next) {
    if (next->type == XML_ELEMENT_NODE && xml->StrEqual(next->name, node->name)) return next;
  }
  return nullptr;
}

// The path starts below the root. The document is tested before the table is used, which is still
// null if the library could not be loaded.
xmlNode* FindInDocument(const XmlDoc& doc, std::string_view path) {
  xmlNode* root = doc ? xml->DocGetRootElement(doc.get()) : nullptr;
  return root ? xml_find_path(root, path) : nullptr;
}

// Includes the text of all descendants. The library's buffer is copied and then freed.
std::string NodeText(const xmlNode* node) {
  xmlChar* content = xml->NodeGetContent(node);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  Free(content);
  return text;
}

// Nothing when the attribute is absent, but an empty string when it is there without a value;
// callers tell the two apart.
std::optional<std::string> NodeAttribute(const xmlNode* node, const char* name) {
  xmlChar* value = xml->GetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) return std::nullopt;
  std::string text = reinterpret_cast<const char*>(value);
  Free(value);
  return text;
}

// Level and format are 0, so no indentation is added: changed white space would break a signature
// inside a token that is passed on. Empty on failure.
std::string Serialise(xmlNode* node) {
  const std::unique_ptr<xmlBuffer, decltype(xml->BufferFree)> buffer{xml->BufferCreate(), xml->BufferFree};
  if (!buffer || xml->NodeDump(buffer.get(), node->doc, node, 0, 0) < 0) return {};
  return {reinterpret_cast<const char*>(xml->BufferContent(buffer.get())),
          static_cast<size_t>(xml->BufferLength(buffer.get()))};
}

// For element content. These four characters are also the ones that canonical XML escapes there,
// so escaped text can be hashed as it is written. Quotes stay as they are, which makes this unfit
// for attribute values.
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

// For values in double quotes. Tab and line breaks are written as references because a parser
// would otherwise turn them into blanks.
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

// UTC, to which the literal Z at the end belongs: 0 gives 1970-01-01T00:00:00Z. A four-digit year
// takes 20 characters and the final null, well within the buffer.
std::string XmlTime(std::chrono::seconds since_1970) {
  const time_t time = since_1970.count();
  tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  strftime(text, sizeof text, "%FT%TZ", &parts);
  return text;
}

}  // namespace sip::ws
