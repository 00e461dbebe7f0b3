// The restartable-restore verbs: the reader of diGetRestartList, the builder
// of one diRestartEntry per restartable restore and the reader of the entry
// the browser sends back to restart or cancel it. Names travel as big-endian
// UCS-2. Called in the session thread that owns the browser session.
#pragma once

struct Sess_o;
struct RestartEntry_t;

// node and owner have 65 bytes. 0, 113 for a verbVersion other than 1, 136
// for a damaged field or a name over 64 bytes.
int dicuGetRestartListRequest(Sess_o* browserSess, char* node, char* owner);
// The send's result. restoreIfNewer and the delta sub-path are not sent.
int dicuSendRestartEntry(Sess_o* browserSess, RestartEntry_t* entry);
// The entry cleared, then filled from the verb; 0, 113 or 136.
int dicuGetRestartEntry(Sess_o* browserSess, RestartEntry_t* entry, unsigned short* confirms,
                        int* cancel, int* restart);
