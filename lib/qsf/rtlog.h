// The log of real-time threads. Below its threshold, the environment variable RTLOG, a call costs nothing.
#pragma once

#include <string_view>

void _rtlog(int level, const char* module, const char* format, ...) __attribute__((format(printf, 3, 4)));

// One line to the file that RTLOG_FILE names and, within the threshold, to standard output.
void rtlog_message(int level, const char* module, std::string_view text);

// When on, the lines go to LogMessage as well.
void rtlog_to_qsf(bool on);
