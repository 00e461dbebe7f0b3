// The backup-set loader's calls of the layers above it (the session, the
// object-set verbs, the backup-set query and the front end's volume prompt),
// installed by the process start-up before any operation. No lock.
#pragma once

// Installs the loader's table; baRemoveBackupSetLoadCalls takes it away.
void baInstallBackupSetLoadCalls();
void baRemoveBackupSetLoadCalls();
