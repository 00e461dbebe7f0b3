// The system-object, system-state, ASR and shadow-copy (VSS) sub-commands
// this platform answers: SHOW SYSTEMOBJECT's status table, TEST VSS's menu,
// and the refusals of BACKUP, RESTORE, QUERY and SHOW VSS. Called by the
// top-level handlers on the main thread; no lock.
#pragma once

#include <cstdio>

struct Sess_o;
struct LinkedList_t;

constexpr int RQC_MSG_NEEDS_SUBCOMMAND = 1138;

int RqcBackupVSS(Sess_o* sess);
int RqcRestoreVSS(Sess_o* sess);
// QUERY VSS (show 0) and SHOW VSS (show 1), and the restore's component
// query (picked given): no shadow-copy server level here, nothing is sent.
int QueryVSS(Sess_o* sess, int picked, LinkedList_t* pickList, unsigned char show,
             LinkedList_t* components, int detail);
// The menu of TEST VSS; always 0 for the command.
void vssTestDriver(Sess_o* sess);
// Every system-object type with its status on this node and platform.
void ShowSystemObject(Sess_o* sess, FILE* out);
// The platform's shadow-copy writer components: none here; 0.
int vssQueryComponents(LinkedList_t* list, unsigned char a, char* b, unsigned char c,
                       unsigned char d, int e);
