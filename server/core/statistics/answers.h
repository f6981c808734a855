// The payloads of the statistics answers. Each function reads the request's payload and writes the answer's.
#pragma once

#include "proto/emd/message.h"

namespace core {

void WriteSystemStatistics(wire::Reader& in, wire::Writer& out);
void WritePeriod(wire::Reader& in, wire::Writer& out);
void WriteReleaseReasons(wire::Reader& in, wire::Writer& out);
void WriteMsfStatistics(wire::Reader& in, wire::Writer& out);
void WritePageTimes(wire::Reader& in, wire::Writer& out);
void WriteTraffic(wire::Reader& in, wire::Writer& out);

void WriteHandset(wire::Reader& in, wire::Writer& out);
void WriteHandsetBlock(wire::Reader& in, wire::Writer& out);
void WriteReportedByHandset(wire::Reader& in, wire::Writer& out);
void WriteReportedByHandsetBlock(wire::Reader& in, wire::Writer& out);

void WriteRfp(wire::Reader& in, wire::Writer& out);
void WriteRfpExtended(wire::Reader& in, wire::Writer& out);
void WriteRfpExtra(wire::Reader& in, wire::Writer& out);

// These take several messages.
void AnswerErlang(const EmdMessage& request);
void AnswerActiveCalls(const EmdMessage& request);
void AnswerAbnormalReleases(const EmdMessage& request);

// The handsets and base stations that have had trouble, through the trace.
void TraceCallIssues();

}  // namespace core
