// Pulls a few values out of a small XML body, each named by a dotted path such as "a.b[@name='x'].c" or
// "a.b.@c".
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

namespace sip {

struct XmlPath {
  std::string_view path;
  std::optional<std::string>& value;  // one that is already set is not looked for
};

// The number of values found, or -1 when the text is not well-formed.
int XmlPathParse(std::string_view text, std::initializer_list<XmlPath> paths);

}  // namespace sip
