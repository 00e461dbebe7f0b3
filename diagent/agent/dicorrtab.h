// The browser's file-space and volume pickers: diGetCorrTable lists the
// node's file spaces on the server, or this machine's mounted file systems,
// as diCorrTableEntry verbs closed by one diEndTxn. Installed in the
// handler table at start-up; runs in the connection's session thread.
#pragma once

struct Sess_o;

// Always 0: the outcome travels in the closing diEndTxn.
int diGetCorrTable(Sess_o* server, Sess_o* browser, void** privateWord);

// This machine's file systems of the kinds in mask (1 local, 2 network, 4
// CD-ROM) named filter ("*": all): 121 at the end of the list, else the
// first failing code; 102 when there is no list (no file system mounted).
int DoClientCorrTab(Sess_o* server, Sess_o* browser, unsigned short mask, void* timer,
                    const char* node, const char* filter);
// Raw logical volumes, through an image object: its maker's code (928 for a
// user without superuser rights, 4004 without an image plug-in).
int DoRawLogical(Sess_o* server, Sess_o* browser, void* timer, const char* node);
// NAS file spaces or volumes, through the NAS object the browser session
// carries: 113 when it carries none.
int DoNasVolume(Sess_o* server, Sess_o* browser, void* timer, const char* node,
                unsigned char tableType);
