// The command-line-only options (PICK, FROMDATE, FILELIST, MODE, ...): checks
// each value the parser hands over and stores it in the command fields of
// rvqcCB, or for ARCHMC, ASRMODE and COMPUTERNAME in the options object.
// Called by the parser on the main thread; no lock.
#pragma once

// value: the text after "=" without its quotes (empty when none); optionText:
// the option as typed, for the messages. 0 when taken, -1 after a reported
// error (message 1107 unless the option has its own).
int ProcessCLOnlyOpts(unsigned short optionId, char* value, char* optionText, int cmdCode,
                      int subCmdCode);
// The TYPE option, by the command in rvqcCB: QUERY NODE or SET EVENT; 0 or -1.
int HandleOptType(char* value);

// Validates a SNAPSHOTROOT request: 0 when both the operand and the snapshot
// root lie in local file systems this machine knows; 109 for a missing
// argument; 102 without memory; 124 with the unknown file system's name in
// fsName (1024 bytes); or the operand parser's code.
int RqcValidateSnapshotroot(char* operand, char* snapshotRoot, char* fsName);
