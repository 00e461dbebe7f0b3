// Options files and option processing: the user options file "rvq.opt", the
// system options file "rvq.sys" with its server stanzas, the early passes, the
// validation of single options (files, command line, option strings), the
// completion step, the USERS/GROUPS check and the line lists an editor uses.
// The processing operations are clientOptions members (clientopt.h); they run
// on the start-up thread or the thread that owns the object; no lock.
//
// Options-file format (both files; local code set):
//   one option a line, read into a 3584-byte buffer; a longer line is refused
//   whole with 400. A line that is empty, blank, or whose first non-blank
//   character is "*" is a comment. The first blank-delimited word is the
//   keyword (any accepted abbreviation, any case); the rest, trimmed, is the
//   value. The system options file holds the global options, then stanzas,
//   each begun by a SERVERNAME line naming the server (1 to 64 characters).
#pragma once

#include <cstdio>

#include "common/opt/optmgr.h"
#include "common/ut/linklist.h"

constexpr unsigned OPT_KEYWORD_MAX = 1279;  // longest keyword word looked up
constexpr unsigned OPT_SERVER_NAME_MAX = 64;
// Whether name is a server name as a SERVERNAME line gives it: one word of
// 1 to OPT_SERVER_NAME_MAX characters.
bool optIsServerName(const char* name);

// Origins of include/exclude statements told to the include/exclude object.
constexpr int OPT_IE_ORIGIN_FILE = 0;      // the options files
constexpr int OPT_IE_ORIGIN_SERVER = 1;    // the server's client option set
constexpr int OPT_IE_ORIGIN_PLATFORM = 2;  // the platform's system excludes
constexpr int OPT_IE_ORIGIN_BUILTIN = 3;   // the program's own excludes
// The include/exclude unit plugs in here to learn where statements come from
// (null: nobody listens).
extern void (*optIESetOriginHook)(void* inclExcl, int origin);

// The platform's built-in exclude statements as heap texts (StandardFreeDestructor);
// 0, or 906 when the platform has no list. Replaceable for tests (null restores
// the platform's, which adds nothing on this platform).
typedef int (*optSysExclFunc_t)(LinkedList_t* list);
void optSetSystemExcludeFunc(optSysExclFunc_t func);

// Who is running, for the USERS/GROUPS check: the real user and the names of
// the primary and up to 16 supplementary groups.
constexpr int OPT_ID_NAME_LEN = 65;
constexpr int OPT_MAX_GROUPS = 17;
struct optUserIdentity_t {
  unsigned uid;
  char user[OPT_ID_NAME_LEN];
  int groupCount;
  char groups[OPT_MAX_GROUPS][OPT_ID_NAME_LEN];
};
typedef int (*optIdentityFunc_t)(optUserIdentity_t* who);  // 0 when known
void optSetIdentityFunc(optIdentityFunc_t func);           // null restores the process's

// Line lists: one element per physical line, the text without its line
// terminator, which is kept apart (0 when the line had none), so that a list
// written back reproduces the file.
struct osListElement_t {
  osListElement_t* next;
  char* text;  // owned
  char term;
};
struct listElement_t {
  listElement_t* next;
  char* text;  // owned
  char term;
};

// Reads the whole stream into the list (the lists are freed first, *count 0);
// the cursor is left on the head. 1, or 0 for no stream, no memory or a read
// error (the lists are then freed).
int optGetFile(FILE* f, osListElement_t** head, osListElement_t** tail, osListElement_t** cursor,
               unsigned* count);
int optGetFile(FILE* f, listElement_t** head, listElement_t** tail, listElement_t** cursor,
               unsigned* count);
// Writes every element with its terminator, flushes and closes the stream;
// 1, or 0 for no stream or when a write, flush or close failed. A stream of a
// "w" open of the user or system options file is a rewrite beside the file:
// the file is replaced (keeping its mode and owner) only on 1, and stays as
// it was on 0; such a stream is closed only here.
int optSetFile(FILE* f, osListElement_t** head);
int optSetFile(FILE* f, listElement_t** head, int unused);
// The text of the element after *cursor (the head when *cursor is null); the
// cursor moves onto it. Null at the end.
char* getNextString(osListElement_t* list, osListElement_t** cursor);
// Appends a copy of text; null when memory runs out.
osListElement_t* newElement(osListElement_t** head, osListElement_t** tail, const char* text,
                            char term);
void freeResources(osListElement_t** head, osListElement_t** tail, osListElement_t** cursor);
void listElementListDelete(listElement_t** head);
// Prefixes the element's text with "*"; the new text, or null.
char* optCommentOutString(osListElement_t* cursor);

// Sorts a list of texts by bytes and removes adjacent duplicates.
void OptMakeListUnique(LinkedList_t* list);
int OptSortCompare(const void* nodeA, const void* nodeB, const void* context);
