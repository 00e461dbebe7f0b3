// The interactive prompt's line editor: reads a command line from the
// terminal key by key, redraws it in place, and keeps the last 20 lines for
// the arrow keys; or, in plain mode, reads lines with fgets. One editor per
// program, used by the main thread only; no lock.
#pragma once

constexpr int CLC_HISTORY_LIMIT = 20;

// Makes the editor in *handle: 0 (also when the terminal cannot be used: the
// editor then reads plain lines), or 102 without memory. plain: read plain
// lines from the start.
int StartEditor(void** handle, int plain);
// Reads one line into buffer (size bytes, at most size - 1 characters) and
// returns buffer; null for a null handle, and at the end of input (in
// plain mode, where the newline is kept, and when the terminal has gone).
// promptLength: the column where the line starts, the prompt being printed
// already.
char* Edit(void* handle, char* buffer, int size, int promptLength);
// Restores the terminal, closes it (from the opening thread only) and frees
// the history and the handle; null does nothing.
void EndEditor(void* handle);

// Drops the oldest history entry; frees the whole history (leaving the one
// empty slot).
void DeleteFirst(void* handle);
void DeleteLinesInMemory(void* handle);
