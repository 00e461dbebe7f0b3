// The pipeline's side of the backup walk's calls (bapipecalls.h): the
// producer transaction object, the backup controller and the journal client
// as the walk reaches them. Installed by the common start-up, and again by
// every controller and producer made, before any walk can use them.
#pragma once

// Installs the table; the same table every time, so a repeated install is
// harmless from any thread.
void txnInstallWalkCalls();
