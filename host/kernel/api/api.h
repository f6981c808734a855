// What a driver may call when it runs on a PC: as much of Linux's module interface as ours use, under the
// same names. This header is for the drivers; the layer's own C++ includes only the ones that it implements.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/kernel/api/basics.h"
#include "host/kernel/api/containers.h"
#include "host/kernel/api/devices.h"
#include "host/kernel/api/files.h"
#include "host/kernel/api/io.h"
#include "host/kernel/api/macros.h"
#include "host/kernel/api/tasks.h"
