// The in-process virtual server as the common shut-down sees it: whether one
// runs in this process, and stopping it. Called on the main thread at shut-down.
#pragma once

class DccVirtualServer {
 public:
  // 1 when an in-process virtual server runs in this process, else 0.
  static int ccCheckUsedVirtualServer();
  // Stops the in-process virtual server and waits for its threads to end;
  // nothing when none runs.
  static void ccCheckStopVirtualServer();
};
