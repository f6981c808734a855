// The CPU board's device tree. Its names and addresses make the paths below /sys/devices/platform.
#pragma once

#include <vector>

#include "host/kernel/hardware.h"

namespace board {

std::vector<kernel::TreeNode> DeviceTree();

// That of a media-resource card's CPU.
std::vector<kernel::TreeNode> MediaCardDeviceTree();

}  // namespace board
