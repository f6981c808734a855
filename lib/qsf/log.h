// The log client. Any thread may log, and logging never waits for the log daemon.
#pragma once

#include <cstdarg>
#include <functional>
#include <initializer_list>
#include <string_view>

enum LogLevel : int {
  kLogSilent = -1,  // only as a threshold
  kLogEmergency = 0,
  kLogCritical = 1,
  kLogError = 2,
  kLogWarning = 3,
  kLogNotice = 4,
  kLogInfo = 5,
  kLogDebug = 10,
  kLogTrace = 11,
};

// One record, to the log daemon and, within the console level, to the console. It leaves errno alone.
void LogMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The same record as LogMessage, its text `prefix` and then the formatted arguments: for a log line of a
// unit that puts a prefix of its own before its callers' formats. As with a "%s", the formatted part ends at
// a NUL that it holds.
void LogMessageV(int level, std::string_view prefix, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));

// One record of the pieces as they stand, one after the other, with nothing formatted: for the busiest
// records, such as a whole message received, whose formatting would cost more than all the rest.
void LogText(int level, std::initializer_list<std::string_view> pieces);

// Logs the text and asks the daemon to dump the records that led up to it.
void LogTriggerDump(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Starts as the environment variable QSF_CONSOLE_LEVEL, or kLogInfo.
void QSFSetConsoleLogLevel(int level);

// Shows every record to `observer` too, on the thread that logs it. The observer must not log.
void QSFSetLogObserver(std::function<void(int level, std::string_view text)> observer);

// Ends the program. Only for what the code itself guarantees, never for what comes from outside.
[[noreturn]] void __AssertFail(const char* condition, const char* file, int line);
#define QSF_ASSERT(condition) ((condition) ? void() : __AssertFail(#condition, __FILE__, __LINE__))
