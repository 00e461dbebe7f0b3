// rvqserver: the stand-in storage server that tests and the main job back up
// to. It answers only what the client sends; see srvserver.h for the command
// line.
#include <cstdio>
#include <string>

#include "tools/rvqserver/srvauth.h"
#include "tools/rvqserver/srvserver.h"

int main(int argc, char** argv) {
  SrvOptions options;
  std::string why;
  if (srvParseArgs(argc, argv, &options, &why) != 0) {
    fprintf(stderr,
            "rvqserver: %s\nusage: rvqserver --port N --data DIR [--address A]"
            " [--profile FILE] [--transcript FILE] [--shm-port N]\n"
            "       rvqserver --data DIR --add-node NAME [--profile FILE]\n",
            why.c_str());
    return 2;
  }
  if (!options.addNode.empty())
    return srvAddNodeFromStream(options.data, options.addNode, options.profile, stdin, stderr);
  return srvRun(options, stdout, stderr);
}
