// The in-process virtual server as the in-process queue method and the common
// shut-down see it: starting it, whether one runs in this process, and
// stopping it. Start and stop run under comm_mutex (the method's hooks) or on
// the main thread at shut-down.
#pragma once

class DccVirtualServer {
 public:
  // Starts the server when none runs and returns the singleton; null when it
  // fails to start. This build's server opens no listen points.
  static DccVirtualServer* ccCheckStartVirtualServer();
  // 1 when an in-process virtual server runs in this process, else 0.
  static int ccCheckUsedVirtualServer();
  // Stops the in-process virtual server and waits for its threads to end;
  // nothing when none runs.
  static void ccCheckStopVirtualServer();

  DccVirtualServer(const DccVirtualServer&) = delete;
  DccVirtualServer& operator=(const DccVirtualServer&) = delete;

 private:
  DccVirtualServer() = default;
  ~DccVirtualServer() = default;
};
