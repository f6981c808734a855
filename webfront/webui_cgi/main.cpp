#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "webfront/webui_cgi/cgi.h"

namespace {

std::string_view Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  if (webui::FromAnotherSite(Environment("HTTP_HOST"), Environment("HTTP_ORIGIN"),
                             Environment("HTTP_REFERER"))) {
    std::fputs(webui::kAnotherSiteAnswer, stdout);
    return EXIT_SUCCESS;
  }
  const std::string argument = argc > 1 ? std::string{argv[1]}.substr(0, webui::kMaxArgument) : "";
  auto output = webui::LocalCommand(argument);
  if (!output) output = webui::DaemonCommand(argument);
  std::fwrite(output->data(), 1, output->size(), stdout);
  std::fflush(stdout);
  return EXIT_SUCCESS;
}
