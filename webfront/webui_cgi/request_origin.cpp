// A browser sends the administrator's login along with any request that a page of another site makes, but it
// also names that page's site in Origin or Referer: such a request is refused.
#include <strings.h>

#include "webfront/webui_cgi/cgi.h"

namespace webui {
namespace {

// The host and port of an Origin or Referer: the part between "://" and the path.
std::string_view Authority(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return url;  // "null" from a sandboxed frame, or no URL at all
  url.remove_prefix(scheme_end + 3);
  return url.substr(0, url.find_first_of("/?#"));
}

bool SameHost(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool FromAnotherSite(std::string_view host, std::string_view origin, std::string_view referer) {
  if (!origin.empty()) return !SameHost(Authority(origin), host);
  if (!referer.empty()) return !SameHost(Authority(referer), host);
  return false;  // a client that is not a browser, such as curl
}

}  // namespace webui
