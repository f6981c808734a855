#include <cstdlib>

#include "webfront/httpbridge/bridge.h"

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main() {
  httpbridge::ProcessRequest({.method = Environment("REQUEST_METHOD"),
                              .protocol = Environment("SERVER_PROTOCOL"),
                              .script_name = Environment("SCRIPT_NAME"),
                              .query_string = Environment("QUERY_STRING")});
  return EXIT_SUCCESS;
}
