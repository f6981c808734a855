// qif_scm, which starts and supervises the other interface processes of a shelf and reports its cards.
#include "qif/supervisor/process.h"

int main(int argc, char** argv) {
  const QifOptions options = ParseQifOptions(argc, argv,
                                             {.prints_host = true,
                                              .prints_card = false,
                                              .quiet = QifCommandLine::kQuietIgnored,
                                              .takes_pid_file = true});
  return QifMain(supervisor::Program(), options, supervisor::QifScmIfHandler);
}
