#include "host/launcher/run/services.h"

namespace launcher {

std::vector<Service> Services() { return {}; }

}  // namespace launcher
