/*
 * Walks an XML text once with Expat and copies the element texts and attribute values that a few
 * paths name into the caller's optionals. The paths are first split into steps. The start handler
 * then keeps the stack of open elements, compares it with the paths and chooses the one that gets
 * the text; the character handler appends to that one, and the end handler takes the element off
 * again. The handlers share one context, which has to outlive the parser.
 */
#include "server/sipcall/xml_path.h"

#include <expat.h>

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "lib/qsf/text.h"

namespace sip {
namespace {

constexpr size_t kMaxLevels = 10;
constexpr size_t kMaxAttributes = 10;
constexpr size_t kMaxPaths = 13;
constexpr size_t kMaxText = 255;  // of a name or an attribute's value

struct Attribute {
  std::string name;
  std::string value;
};

struct Element {
  std::string name;
  std::vector<Attribute> attributes;
};

// "name" or "name[@attribute='value']". All three match by their beginning.
struct Step {
  std::string_view name;
  std::string_view attribute;
  std::string_view value;
};

struct Query {
  std::vector<Step> steps;
  std::string_view attribute;  // of a path that ends in ".@attribute"
  std::optional<std::string>* result = nullptr;
};

struct XmlPathContext {
  std::vector<Query> queries;
  std::vector<Element> levels;
  size_t depth = 0;  // goes on counting beyond kMaxLevels
  int found = 0;
  Query* current = nullptr;
};

// The views point into the caller's path, which must last through the parse. Take
// "b[@name='x'].c": after the name "b", '=' is at 6 and ']' at 10 of the rest, so the attribute is
// the 4 characters from 2 and the value the 1 character from 8, inside the quotes. The one
// character removed at the end of a round is the dot before the next step.
Query ParsePath(const XmlPath& given) {
  Query query{.result = &given.value};
  std::string_view rest = given.path;
  while (!rest.empty() && !rest.starts_with('@')) {
    Step step{.name = rest.substr(0, rest.find_first_of(".["))};
    rest.remove_prefix(step.name.size());
    const size_t equals = rest.find('=');
    const size_t close = rest.find(']');
    if (rest.starts_with("[@") && close != rest.npos && equals < close - 2) {
      step.attribute = rest.substr(2, equals - 2);
      step.value = rest.substr(equals + 2, close - equals - 3);
      rest.remove_prefix(close + 1);
    }
    query.steps.push_back(step);
    if (!rest.empty()) rest.remove_prefix(1);
  }
  if (!rest.empty()) query.attribute = rest.substr(1);
  return query;
}

bool Matches(const Step& step, const Element& element) {
  if (!StartsWithIgnoreCase(element.name, step.name)) return false;
  return step.attribute.empty() ||
         std::any_of(element.attributes.begin(), element.attributes.end(), [&](const Attribute& attribute) {
           return StartsWithIgnoreCase(attribute.name, step.attribute) &&
                  StartsWithIgnoreCase(attribute.value, step.value);
         });
}

bool NamesOpenElement(const Query& query, const XmlPathContext& context) {
  // The lengths must agree as well, so "a.b" names an element of the second level and not what
  // lies below it.
  return std::equal(query.steps.begin(), query.steps.end(), context.levels.begin(), context.levels.end(),
                    Matches);
}

// Unlike the names in a step, this one must match in full, though not in case.
const std::string* FindAttribute(const Element& element, std::string_view name) {
  for (const Attribute& attribute : element.attributes)
    if (EqualsIgnoreCase(attribute.name, name)) return &attribute.value;
  return nullptr;
}

// Fills the attribute paths of the element just opened, and returns the path that gets its text.
Query* TryPaths(XmlPathContext& context) {
  Query* lacks_attribute = nullptr;
  bool has_plain_path = false;
  for (Query& query : context.queries) {
    if (!NamesOpenElement(query, context)) continue;
    has_plain_path |= query.attribute.empty();
    // A plain path is noted before this check, so even one that is already filled keeps the text
    // from going to a path that lacks its attribute.
    if (*query.result) continue;
    // The walk ends here, so attribute paths listed after this one are not tried on this element.
    if (query.attribute.empty()) return &query;
    if (const std::string* value = FindAttribute(context.levels.back(), query.attribute)) {
      *query.result = *value;
      ++context.found;
    } else if (!lacks_attribute) {
      lacks_attribute = &query;
    }
  }
  // Without a plain path, the first path whose attribute is missing gets the text instead:
  // "a.b.@c" on an element b with the text t and no attribute c gives "t".
  return has_plain_path ? nullptr : lacks_attribute;
}

std::string Cut(std::string_view text) { return std::string{text.substr(0, kMaxText)}; }

void XmlPathStartElement(void* data, const char* name, const char** attributes) {
  auto& context = *static_cast<XmlPathContext*>(data);
  if (context.depth++ < kMaxLevels) {
    Element& element = context.levels.emplace_back(Element{.name = Cut(name)});
    for (; *attributes && element.attributes.size() < kMaxAttributes; attributes += 2)
      element.attributes.push_back({Cut(attributes[0]), Cut(attributes[1])});
  }
  // A child takes over from its parent and its end clears the choice, so a parent's text after its
  // first child is not collected.
  context.current = TryPaths(context);
}

// Expat delivers a text in pieces, split at references and line breaks.
void XmlPathCharacterData(void* data, const char* text, int length) {
  auto& context = *static_cast<XmlPathContext*>(data);
  if (!context.current) return;
  std::optional<std::string>& result = *context.current->result;
  if (!result) {
    result.emplace();
    ++context.found;
  }
  result->append(text, static_cast<size_t>(length));
}

void XmlPathEndElement(void* data, const char*) {
  auto& context = *static_cast<XmlPathContext*>(data);
  // The depth counts on where the stack stops, so an element is popped just when it was pushed:
  // going from 11 to 10 removes nothing, from 10 to 9 the last level.
  if (--context.depth < kMaxLevels) context.levels.pop_back();
  context.current = nullptr;
}

}  // namespace

int XmlPathParse(std::string_view text, std::initializer_list<XmlPath> paths) {
  XmlPathContext context;
  // Paths after the thirteenth are dropped without notice.
  for (const XmlPath& path : std::span{paths}.first(std::min(paths.size(), kMaxPaths)))
    context.queries.push_back(ParsePath(path));

  const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser{XML_ParserCreate("UTF-8"),
                                                                            XML_ParserFree};
  if (!parser) return -1;
  XML_SetUserData(parser.get(), &context);
  XML_SetElementHandler(parser.get(), XmlPathStartElement, XmlPathEndElement);
  XML_SetCharacterDataHandler(parser.get(), XmlPathCharacterData);
  // The text is handed over whole as the final piece, so an empty or unclosed one fails. Values
  // found before the error stay set although the result is -1.
  if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) != XML_STATUS_OK)
    return -1;
  return context.found;
}

}  // namespace sip
