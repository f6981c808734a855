#include <cstdio>
#include <cstdlib>
#include <string>

#include "webfront/webui_cgi/cgi.h"

int main(int argc, char** argv) {
  const std::string argument = argc > 1 ? std::string{argv[1]}.substr(0, webui::kMaxArgument) : "";
  auto output = webui::LocalCommand(argument);
  if (!output) output = webui::DaemonCommand(argument);
  std::fwrite(output->data(), 1, output->size(), stdout);
  std::fflush(stdout);
  return EXIT_SUCCESS;
}
