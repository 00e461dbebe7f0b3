// The names of owner and group ids as the client shows and sends them: the
// password and group databases' names, bounded to a fixed field. Called by the
// permission and attribute units; no lock of its own (the database reads are
// reentrant).
#pragma once

// Room a name buffer of UidToName/GidToName needs: 64 characters and a terminator.
constexpr unsigned PS_ID_NAME_MAX = 64;

// The owner's (group's) name for an id into name (room for PS_ID_NAME_MAX + 1):
// the decimal id when the database has none; "root" for user id 0; a name
// longer than 64 characters becomes its first 53, "/" and the decimal id (the
// first such shortening in the process is written to the error log). Nothing
// is done for a null name. Thread-safe.
void UidToName(unsigned uid, char* name);
void GidToName(unsigned gid, char* name);
