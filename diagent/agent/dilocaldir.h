// The browser's backup and archive trees of this machine: diGetDirEntries
// lists one local directory (or the objects matching a name in it) as one
// diDirEntryResp per entry with its attributes, include/exclude decision and
// class, closed by one diEndTxn. Installed in the handler table at start-up;
// session thread only.
#pragma once

struct Sess_o;

int diGetDirEntries(Sess_o* sess, Sess_o* browserSess, void** privateWord);
