// The archive of logs and command output that the server fetches for its service report.
#pragma once

#include <functional>

namespace mediares {

// Calls go on meanwhile. A later request withdraws `on_done`.
void CollectEngineeringData(std::function<void()> on_done);
void RemoveEngineeringData();

}  // namespace mediares
