// The event log: formats a numbered catalogue message, writes the local
// copies the caller's flags ask for, and sends the event to the server's
// activity log in an EventLog verb, at once or through the session's event
// cache. Called from any thread that owns its session; the buffers are the
// call's own.
#pragma once

#include <cstdarg>

#include "common/com/session.h"

// Event flags (the first argument), passed on to the message formatter.
constexpr unsigned char CU_EVENT_NEWLINE = 0x01;   // the local copies end with a newline
constexpr unsigned char CU_EVENT_CONSOLE = 0x02;   // print on the console
constexpr unsigned char CU_EVENT_ERRORLOG = 0x04;  // the error log and the platform's log
constexpr unsigned char CU_EVENT_SERVER = 0x08;    // send to the server
constexpr unsigned char CU_EVENT_CACHE = 0x10;     // with SERVER: into the session's cache
constexpr unsigned char CU_EVENT_MSGOUT = 0x20;    // the front end's message output

// EventLog 0xe0 (short header; var area at 30):
//   4 eventNum u16, 6 severity u8, 7 numInserts u16, 9 charSet u8 (21: the
//   record is ASCII), 10 inserts bin, 14 msgText text, 18 sourceTrail text
//   (empty), 22-29 zero. The record of the formatter follows: insert items,
//   then the message text without a terminator.
constexpr unsigned CU_EVENTLOG_VAR = 30;
constexpr unsigned CU_EVENTLOG_RECORD_MAX = 3512;
constexpr unsigned CU_EVENTLOG_MAX = CU_EVENTLOG_VAR + CU_EVENTLOG_RECORD_MAX;  // 3542
constexpr unsigned CU_EL_EVENT_NUM = 4;
constexpr unsigned CU_EL_SEVERITY = 6;
constexpr unsigned CU_EL_NUM_INSERTS = 7;
constexpr unsigned CU_EL_CHARSET = 9;
constexpr unsigned CU_EL_INSERTS = 10;
constexpr unsigned CU_EL_MSG_TEXT = 14;
// The server capability that takes events.
constexpr unsigned CU_FUNC_EVENT_LOG = 6;
// The message logged in place of one too long for the server; its one insert
// is the first 200 bytes of the text, "...", and the last 200 of the record.
constexpr int CU_MSG_EVENT_TOO_LONG = 14999;
constexpr unsigned CU_EVENT_CONDENSE_PART = 200;

// Sending is dropped without a session, without capability 6, or when the
// session's event vector does not want msgNum; the console copy is dropped
// for the web client agent's client types. 0; the send or cache result;
// RC_EVENT_NO_MEMORY; RC_NO_SEND_BUFFER; RC_EVENT_NOT_FORMATTED; or
// RC_EVENT_TOO_LONG once message 14999 went in its place.
int cuLogEvent(unsigned char flags, Sess_o* sess, int msgNum, ...);
int cuVLogEvent(unsigned char flags, Sess_o* sess, int msgNum, va_list args);
