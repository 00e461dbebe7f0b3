// The process's global delta table: the delta objects of running sub-file
// backups, made once by the common start-up and destroyed once by the common
// shut-down. Start-up and shut-down run on the main thread; no lock yet.
#pragma once

// Makes the global delta table; 0. A second call keeps the table it has.
int dcInitGlobalDeltaCompObj();
// Destroys the global delta table; harmless without one.
void dcDestroyGlobalDeltaCompObj();
// 1 between dcInitGlobalDeltaCompObj and dcDestroyGlobalDeltaCompObj.
int dcGlobalDeltaCompObjExists();
