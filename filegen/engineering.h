// The engineering archives of every shelf, gathered on the master, and the memory history of the master.
#pragma once

#include "filegen/filegen.h"

namespace filegen {

void ClearEngineeringTransfers();
void StartEngineeringCollection();
void HandleMrEngDataCfm(const Signal& signal);
void HandleFileGenPrimitive(const Signal& signal);
void CollectEngineeringData(uint8_t shelf);
void OnEngineeringTimer();
void RequestMemoryUsage();

void StartMemoryHistory();
void OnMemoryHistoryTimer();
void WriteMemoryHistory();

}  // namespace filegen
