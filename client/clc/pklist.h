// The console pick list: candidate objects shown as a numbered list that the
// user pages through, scrolls sideways, marks and confirms or cancels; also
// the formatting of one object as a line of it. Runs on the command's thread,
// which owns the console; nothing is shared.
#pragma once

#include <cstdint>
#include <string>

struct Attrib;
struct nfDate;

// One line of a list; the list is an array of them.
struct pickTextEntry {
  int selected;      // 1: marked (shown with an "x")
  int unselectable;  // typing its number does not mark it
  char* text;        // own heap copy
};

constexpr int PK_HEADER_TEXT = 128;
struct pickHeader {
  char title[PK_HEADER_TEXT + 1];
  char columns[PK_HEADER_TEXT + 1];
};

// The mode of one list display.
enum scrollFunc_t : int {
  PK_SCROLL_PICK = 0,          // pick lists: marks, +, -, T, B, G
  PK_SCROLL_FSDELETE = 1,      // file-space deletion pick
  PK_SCROLL_PAGED = 2,         // paged display, numbers ignored
  PK_SCROLL_DB = 3,            // database and host levels: E
  PK_SCROLL_DB_PARTITION = 4,  // withdraw list and partition level
  PK_SCROLL_SHADOW = 5,        // shadow-copy query pick: E
  PK_SCROLL_SHADOW_ONE = 6,    // its single-line form: O gives 2
};

constexpr int PK_MAX_OFFSET = 1280;  // the horizontal offset's bound
constexpr int PK_ANSWER_MAX = 255;

// Displays the list and reads answers until the user confirms (1; 2 for O in
// mode 6 and for E in modes 3 and 5) or cancels (0). With singleLine a number
// typed first clears every mark. The selected flags hold the marks on return.
int ProcessPick(pickTextEntry* lines, int count, pickHeader* header, scrollFunc_t mode,
                int singleLine);
// Draws one screen: rows R, the page from line index first; the page height.
int DisplayList(pickTextEntry* lines, int count, int first, int rows, int columns, int offset,
                pickHeader* header, scrollFunc_t mode, int lastInvalid);
// Applies an answer of numbers and ranges; initial, or 1 when a number was
// above the count.
int ProcessAnswer(pickTextEntry* lines, int count, const char* answer, int singleLine,
                  int initial);
// action 0 unmarks, 1 marks, 2 toggles line number (from 1); out of range ignored.
void pkHighlightEntry(pickTextEntry* lines, int count, int number, int action);
// src fitted into dest: skip characters skipped, then at most width columns
// (a character of more than one byte counts two).
void FitStringToScreenSize(char* dest, const char* src, int skip, int width);
// Frees the texts up to the first line without one, then the array.
void DeletePickArray(pickTextEntry* lines, int count);
// One object as a line of the pick list of kind. The date column is when,
// or without it the attributes' modification time.
void pkFormatEntry(int kind, int active, const Attrib* attr, const char* extra, const char* fs,
                   const char* path, const char* name, char* out, uint8_t objType,
                   const nfDate* when = nullptr);
// The size text of an object stored through the programming interface.
void ScaleFileSizeForPick(uint64_t size, char* out);
// A line of a list or listing as standard output gets it: on a terminal with
// its control bytes written out (strEscapeControls), into a file or a pipe as
// stored. Null gives the empty text.
std::string pkShownText(const char* text);
