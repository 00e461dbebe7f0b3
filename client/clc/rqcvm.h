// The virtual-machine commands: BACKUP VM backs up each machine of VMLIST
// under its own node (mount, incremental of its volumes, unmount), QUERY VM
// lists the file spaces stored for each machine, TEST VM drives the mount
// steps one at a time. Each acts for a machine's node through the session's
// proxy-node name and puts the name it found back. Main thread only; no lock.
#pragma once

struct Sess_o;

// 0 once the machine list exists (failed machines are counted in the
// summary); 109 with operands; the preparation's or the list's code.
int RqcBackupVM(Sess_o* sess);
// The last file-space query's result; the list's code.
int QueryVmBackup(Sess_o* sess);
// The test driver: the first operand is the one choice, else the menu asks
// until Quit or the end of input.
void TestVmBackup(Sess_o* sess);
