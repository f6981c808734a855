// SIP messages as plain texts, for tests that play the other end.
#pragma once

#include <string>

namespace test {

// What stands between the first `before`, in any letter case, and the next `after`; empty without a `before`.
std::string Between(std::string_view text, std::string_view before, std::string_view after);

std::string HeaderOf(std::string_view message, std::string_view name);

// A request from "300" outside any dialog, with a branch and a Call-ID of its own. `headers` end in CR LF.
std::string SipRequest(const std::string& method, const std::string& uri, const std::string& headers = "",
                       const std::string& body = "", const std::string& transport = "UDP");

// `status` is such as "200 OK". A To without a tag gets `tag`.
std::string SipResponse(const std::string& request, const std::string& status,
                        const std::string& headers = "", const std::string& tag = "peer");

}  // namespace test
