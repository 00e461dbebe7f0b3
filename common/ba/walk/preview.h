// The preview file: what a selective backup or an archive would do with each
// object, one tab-separated line per object under two heading lines. The
// command-line client opens it once per PREVIEW command and calls Preview
// once per request; the include/exclude object's shared lock is taken while
// its lists are searched.
#pragma once

#include <cstdio>

struct Sess_o;
struct backupSpec;
struct S_DirEntNode;
struct policyObject_t;

constexpr const char* PREVIEW_DEFAULT_FILE = "rvqprev.txt";
constexpr int MSG_PREVIEW_OPEN_FAILED = 9100;
constexpr int MSG_PREVIEW_DATE = 11095;
constexpr int MSG_PREVIEW_HEADINGS = 11581;
constexpr int MSG_PREVIEW_CONSOLE_HEAD1 = 11582;
constexpr int MSG_PREVIEW_CONSOLE_HEAD2 = 11583;
constexpr int MSG_PREVIEW_BAD_TYPE = 5201;
constexpr int MSG_PREVIEW_DIRECTORY = 15106;  // the type column of a directory
constexpr int MSG_PREVIEW_EXCLUDED = 15284;
constexpr int MSG_PREVIEW_INCLUDED = 15413;

// Filter values of backupSpec::filter.
constexpr unsigned char PREVIEW_FILTER_ALL = 0;
constexpr unsigned char PREVIEW_FILTER_INCLUDED = 1;
constexpr unsigned char PREVIEW_FILTER_EXCLUDED = 2;

// Returned for a request other than a selective backup or an archive.
constexpr int RC_PREVIEW_BAD_TYPE = 4321;

// Creates or truncates name (a writable buffer: its directory part is cut and
// restored while missing directories are made) and writes the headings.
// A symbolic link at name is refused, never written through: the file is
// written with the privileges of whoever runs the command. 0, or
// RC_SYSTEM_RESOURCE after message 9100.
int previewFileOpen(char* name, FILE** out);
void previewFileClose(FILE** f);

// The console headings (messages 11582 and 11583) on standard output.
void PrepareOutput();

// Lists what the request (a selective backup or an archive) would do with
// each object it considers, into f and, with consoleOutput, onto standard
// output; descends into included subdirectories with traverse. The request's
// file specification is the caller's again on return. 0 (also for a path that does not exist), 102,
// 4321 after message 5201, 128 for a subdirectory path over 1023
// characters, or the directory reader's failure.
int Preview(Sess_o* sess, backupSpec* spec, FILE* f);

// Writes the line of each entry of list that the filter shows; isDirList
// tells a list of directories from one of files.
void displayList(backupSpec* spec, S_DirEntNode* list, policyObject_t* policy, int isDirList,
                 FILE* f);

// 1 when name matches the wildcard pattern ("*" any run, "?" one character),
// else 0; without caseSensitive both are compared upper-cased. Both are
// taken at most 1023 characters long.
int IsMatch(const char* name, const char* pattern, int caseSensitive);
