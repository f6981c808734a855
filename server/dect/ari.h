// The system's identity.
#pragma once

namespace dect {

void LoadSystemAri();

// A system with 2.4 GHz base stations has an identity of another class, until it restarts.
void MarkAriFor2G4();

}  // namespace dect
