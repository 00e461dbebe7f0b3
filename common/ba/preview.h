// The preview file: what a selective backup or an archive would do with each
// object, one tab-separated line per object under two heading lines. The
// command-line client opens it once per PREVIEW command; no lock.
#pragma once

#include <cstdio>

constexpr const char* PREVIEW_DEFAULT_FILE = "rvqprev.txt";
constexpr int MSG_PREVIEW_OPEN_FAILED = 9100;
constexpr int MSG_PREVIEW_DATE = 11095;
constexpr int MSG_PREVIEW_HEADINGS = 11581;

// Creates or truncates name (a writable buffer: its directory part is cut and
// restored while missing directories are made) and writes the headings.
// A symbolic link at name is refused, never written through: the file is
// written with the privileges of whoever runs the command. 0, or
// RC_SYSTEM_RESOURCE after message 9100.
int previewFileOpen(char* name, FILE** out);
void previewFileClose(FILE** f);
