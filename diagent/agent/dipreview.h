// The preview of a backup from the browser: diPreview lets the engine's
// preview walk list what include/exclude would send or exclude under the
// request, into the preview file on this machine; a preview spans requests
// until the one marked finished. Installed in the handler table at start-up;
// session thread only.
#pragma once

#include <cstddef>
#include <cstdio>

struct Sess_o;
struct backupSpec;
class DccBackupController;

int diPreview(Sess_o* sess, Sess_o* browserSess, void** privateWord);

// The preview file's name for the request's name into out (outSize bytes):
// the log directory's rvqprev.txt for an empty one, a base name in the log
// directory, any other path as it stands in library mode. A daemon-mode
// agent runs as root for any browser user: there only a base name is taken,
// and ".." never. 0, or 164 for a name refused or one that does not fit
// (out is then empty).
int diPreviewFileName(const char* requested, const char* logDir, bool library, char* out,
                      size_t outSize);

// Prepares the specification (the root alone stands for everything in it; a
// preview always descends) and runs the walk into file.
int agentPreview(Sess_o* sess, Sess_o* browserSess, backupSpec* spec,
                 DccBackupController* controller, FILE* file);
