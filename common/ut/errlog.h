// The error log as the trace functions reach it: one line per call, and the
// catalogue-message helper that copies warnings and worse to it. This is the
// least form: lines go to standard error; the dated, wrapping error log file
// takes its place behind the same calls.
#pragma once

#include <cstdarg>

// Appends one line to the error log; the number of characters written.
int LogMsg(const char* text);

// Formats catalogue message msgNum with its inserts into a new text stored in
// out (the caller frees it with dsFree), raises the global return code for
// msgNum, and copies the text to the error log when the message is a warning or
// worse. The text's length, 0 when no text was produced (out is then null).
int nlLogvsprintf(char*& out, int msgNum, va_list args);
