// rvqagent, the web client agent: started by the acceptor daemon with a start
// pipe, or by a local program in library mode with a result file; it serves
// browser connections until it is signalled or, in daemon mode, until no
// connection has been left for a while.
#include "common/unxsvc/psstubs.h"
#include "diagent/agent/agentstart.h"

int main(int argc, char** argv) {
  const int status = appMain(argc, argv) != 0 ? 1 : 0;
  psSignalUnload(status);
  return status;
}
