// qif_link, which finds the shelf's place in the chain and carries signals between shelves.
#include "qif/shelves/process.h"

int main(int argc, char** argv) {
  const QifOptions options =
      ParseQifOptions(argc, argv, {.prints_host = true, .quiet = QifCommandLine::kQuietUnknown});
  return QifMain(shelves::Program(), options, shelves::multi_if_handler);
}
