// Any configuration key read or written by name, and the remote log dispatch setting.
#include <algorithm>
#include <cctype>
#include <span>

#include "lib/qsf/text.h"
#include "webmgr/command_kit.h"
#include "webmgr/commands.h"

namespace webmgr {
namespace {

constexpr size_t kDispatchField = 128;

// A password never leaves in an answer, whichever key holds it.
bool HoldsPassword(std::string_view key) {
  std::string lower{key};
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("pass") != std::string::npos;
}

bool KeyName(wire::Writer& out) {
  if (Param(1).empty()) return false;
  out.text(Param(1));
  return true;
}

// clang-format off
const SimpleCommand kRows[] = {
    {"qsfConfigGetReq", kAdminOptionsEvent, 0x54, KeyName, kAdminOptionsEvent, 0x55, [](const Payload& p) {
       const std::string value = HoldsPassword(Param(1)) ? "" : p.text_at(1, 100, Escape::kHexBytes);
       return Format("{\"error\": \"none\", \"founded\": \"%d\", \"value\":\"%s\"}", p.u8(0), value.c_str()); }},
    {"qsfConfigSetReq", kAdminOptionsEvent, 0x56, [](wire::Writer& out) {
       if (!KeyName(out)) return false;
       out.text(Param(2));
       return true; },
     kAdminOptionsEvent, 0x57, [](const Payload& p) {
       return Format("{\"error\": \"none\", \"status\": \"%d\"}", p.u8(0)); }},
    {"geteng", kAdminOptionsEvent, 0x52, [](wire::Writer& out) { out.u8(0); return true; },
     kAdminOptionsEvent, 0x53, [](const Payload& p) {
       return Format("{\"error\": \"none\", \"logdispatch\": {\"found\": \"%d\", \"data\": \"%s\"}}", p.u8(0),
                     p.raw(1, kDispatchField).c_str()); }, 1 + kDispatchField},
    {"seteng", kAdminOptionsEvent, 0x50, [](wire::Writer& out) {
       const std::string_view text = ParamCut(2, 259);
       out.u8(Byte(1)).fixed_text(text.substr(0, kDispatchField - 1), kDispatchField).fill(text.size() + 1);
       return true; },
     kAdminOptionsEvent, 0x51, [](const Payload& p) {
       return std::string{p.u8(0) == 0 ? "{\"error\":\"none\"}" : "{\"error\":\"Failed to enable/disable remote logging\"}"}; },
     1},
};
// clang-format on

}  // namespace

std::span<const SimpleCommand> ConfigKeyRows() { return kRows; }

}  // namespace webmgr
