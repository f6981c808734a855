// The processes of qgap.
#pragma once

#include <initializer_list>

#include "proto/signal/ids.h"

void RegisterServerProcesses();

// Only these, each as the table has it.
void RegisterServerProcesses(std::initializer_list<ProcessId> ids);

// False when the server was started with -s.
bool IsQifScmStartEnabled();
void SetQifScmStartEnabled(bool enabled);
