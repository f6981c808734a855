// Kept apart because libsrtp2's header declares names that the engine has too.
#pragma once

#include <benchmark/benchmark.h>

inline constexpr int kPayloadSize = 160;

void ProtectWithLibsrtp(benchmark::State& state);
