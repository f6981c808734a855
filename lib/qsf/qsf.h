// All that the handler of a process usually needs of the framework.
#pragma once

#include "lib/qsf/log.h"
#include "lib/qsf/process.h"
#include "lib/qsf/signal.h"
#include "lib/qsf/timer.h"
