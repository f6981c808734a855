// The scenario capture: a record of the EMD messages, and of the TAP port, for the service report.
#pragma once

namespace core {

bool IsCaptureRunning();
void StartCapture();

// Adds what was recorded to the report's EMD log.
void StopCapture();

}  // namespace core
