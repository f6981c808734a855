// The media-resource manager: the one party that talks to the media resources. Others reach it by the
// primitives of proto/signal/media_resource.h.
#pragma once

#include "lib/qsf/signal.h"

void MediaResourceSignalHandler(Signal signal);
