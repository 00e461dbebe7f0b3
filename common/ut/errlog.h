// The error, schedule, web client and audit logs of a process and the calls
// that write them: one dated line per call ("<date> <time> <text>"), the
// catalogue-message helpers that copy warnings and worse to the error log, and
// the routing of a server event's text. Tracing, the message printers and the
// host service object call them. Error-log writes take logMutex (nested), and
// so do schedule and audit writes.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cwchar>
#include <string>

#include "common/unx/rcodes.h"
#include "common/ut/dlogfile.h"

struct MutexDesc;
struct eventLog_t;
class LogBound;

// The four logs; each writes nothing until opened.
extern DLogFile errorLogFile;
extern DLogFile schedLogFile;
extern DLogFile webLogFile;
extern DLogFile auditLogFile;

// Guards the error log's room check, write and header update as one step;
// exists between the message system's start-up and shut-down.
extern MutexDesc* logMutex;
void logMutexInit();
void logMutexDestroy();

// Event routing flags (eventLog_t::flags).
constexpr unsigned char EVLOG_ADD_NEWLINE = 0x01;  // newline behind the console and log copies
constexpr unsigned char EVLOG_TO_STDOUT = 0x02;
constexpr unsigned char EVLOG_TO_ERRORLOG = 0x04;
constexpr unsigned char EVLOG_EVENT_PREFIX = 0x08;  // the event's insert items first
constexpr unsigned char EVLOG_TO_MSGOUT = 0x20;     // the output function of the severity

// Appends one dated line to the error log: the characters written; 0 when the
// log is not enabled; 621 when the write failed; 109 without the message
// system or logMutex. The wide form converts first (102: no memory). The
// text is written as logShownText shows it; a peer's line of a thread in a
// bound goes through that bound (logbound.h), and gives 0 when left out.
int LogMsg(const char* text);
// The count of the lines the bound left out and has not said yet, as one
// line, when there are any: for the bound's end.
void LogLeftOut(LogBound& bound);
// The text with its control characters shown as \xhh, so that bytes a peer
// sent cannot drive the terminal an administrator reads the log on: those of
// C0 but tab and line feed, DEL, and those of C1 as a UTF-8 sequence or as a
// lone byte. Other text, UTF-8 or not, is left as it is.
std::string logShownText(const char* text);
// An internal failure as message 5250 (routine, what failed, code) into the
// error log; nothing when the message cannot be formatted.
void LogInternalFailure(const char* routine, const char* what, int rc);
int LogMsg(const wchar_t* text);
// Appends the text to the schedule log; a line gets its date and time from its
// first text. Always 0.
int LogSchedMsg(char* text);
int LogSchedMsg(wchar_t* text);
// Appends one dated line to the audit log; a failed write stops audit logging
// for the process and reports message 2046 to the error log. 0; the wide form
// gives 1 when its line buffer cannot be allocated.
int LogAuditMsg(char* text);
int LogAuditMsg(wchar_t* text);

// Formats catalogue message msgNum with its inserts into a new text stored in
// out (the caller frees it with rvqFree), raises the global return code for
// msgNum, and copies the text to the error log when the message is a warning or
// worse. The text's length, 0 when no text was produced (out is then null).
int nlLogsprintf(char*& out, int msgNum, ...);
int nlLogsprintf(wchar_t*& out, int msgNum, ...);
int nlLogvsprintf(char*& out, int msgNum, va_list args);
int nlLogvsprintf(wchar_t*& out, int msgNum, va_list args);
// The same for a caller that has no inserts to give, such as one that prints
// the message a return code maps to: every insert is shown empty and no
// argument is read.
int nlLogsprintfNoInserts(char*& out, int msgNum);
// The same, returning the text (null when none).
char* nlLogMessage(char*& out, int msgNum, ...);
wchar_t* nlLogMessage(wchar_t*& out, int msgNum, ...);

// Raises the global return code by msgNum; with send 0 returns -1; else
// formats the catalogue message with its inserts and hands it to psLogMsg
// (common/unx/unicode.h): 0, or -1 when the message could not be formatted.
int psLogNlsMsg(int msgNum, short kind, int send, ...);

// Formats the event's message into buffer (the event's insert items first with
// EVLOG_EVENT_PREFIX) and routes the text by the event's flags; the bytes
// placed in buffer, 0 on any failure (nothing is routed then).
unsigned short nlLogPrintf(eventLog_t* ev, char* buffer, unsigned short available, va_list args);

// Replaces the message system's error-log name while the error log is closed.
void nlResetErrorLogName(char* name);
void nlResetErrorLogName(wchar_t* name);
// Switches writing to the error and schedule logs off (0) and on again.
void SetMsgLoggingMode(int on);
// The same for the calling thread alone: a worker that silences its own
// reports leaves the other threads' lines and the process-wide mode as they are.
void SetThreadMsgLoggingMode(int on);
// The calling thread's mode: 1 on, 0 switched off by SetThreadMsgLoggingMode.
int GetThreadMsgLoggingMode();

// The default path of a log named fileName: a name holding a '/' as given,
// else in RVQ_LOG's directory (the start-up copy), else in PWD's, else in the
// working directory. 0, or 109 when it does not fit outSize or no directory
// can be found.
int utDefaultLogPath(const char* fileName, char* out, size_t outSize);
