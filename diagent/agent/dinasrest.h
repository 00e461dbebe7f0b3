// The NAS kinds of a browser restore: an image restore (kind 20) and a file
// restore from the image's table of contents (kind 22) go through the NAS
// object that the browser session carries. Called by the restore handler on
// the connection's session thread.
#pragma once

struct Sess_o;

// Completes the context's current request (ctx is the restore context)
// and fills the NAS object's restore input: the image's names, id, size,
// date and attributes and, for kind 22, a file-list entry appended at the
// end of the object's list. node is not used. 0; 163 for an empty fsName;
// 102 when the entry cannot be made (the list is then unchanged); 113 when
// the session carries no NAS object; else a file-specification code.
int PrepareForNasRestore(Sess_o* browserSess, char* node, unsigned long long objId, char* fsName,
                         char* destination, void* ctx, unsigned tocSetToken,
                         unsigned char restoreType, unsigned fsID, unsigned char objState);
