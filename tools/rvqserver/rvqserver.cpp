// rvqserver: the stand-in storage server that tests and the main job back up
// to. It answers only what the client sends; see srvserver.h for the command
// line.
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "tools/rvqserver/srvadmsignon.h"
#include "tools/rvqserver/srvauth.h"
#include "tools/rvqserver/srvprompt.h"
#include "tools/rvqserver/srvserver.h"

// Runs one mode per process. The first name that is set decides, in the order node, prompt,
// administrator; with none set the server itself runs, as an agent too, since that mode has no
// branch here. The mode's result is the exit code, and 2 stands for a bad command line.
int main(int argc, char** argv) {
  SrvOptions options;
  std::string why;
  if (srvParseArgs(argc, argv, &options, &why) != 0) {
    // All the pieces join into one format string whose single conversion is the reason from
    // srvParseArgs. A percent sign added to the help text would have to be doubled.
    fprintf(stderr,
            "rvqserver: %s\nusage: rvqserver --port N --data DIR [--address A]"
            " [--profile FILE] [--transcript FILE] [--shm-port N]\n"
            "       rvqserver --port N --data DIR --agent --server HOST:PORT [...]\n"
            "         the storage agent of the server at HOST:PORT, on that server's DIR:\n"
            "         QueryConfig names the server, class LANFREE stores through the agent\n"
            "       rvqserver --data DIR --add-node NAME [--profile FILE]\n"
            "       rvqserver --data DIR --prompt NODE [--prompt-name TEXT] [--profile FILE]\n"
            "         sends one CSSchedPing carrying TEXT (default NODE) in the profile's\n"
            "         character set to the acceptor address NODE registered\n"
            "         [--prompt-address HOST:PORT] there instead; [--keep] then serves\n"
            "         the connection as NODE's main session, connecting back to the\n"
            "         same address on each OpenClientSession [--transcript FILE]\n"
            "       rvqserver --data DIR --add-admin NAME [--authority N] [--profile FILE]\n"
            "names: a high-level and a low-level name are matched apart; 0x18 matches any\n"
            "  run inside one name part (never across \"/\"), 0x19 one character; a\n"
            "  high-level name ending in \"/\" 0x18 \"/\" or a low-level 0x18 alone matches\n"
            "  the whole subtree; a low-level name 0x18 \"/\" PAT names what matches PAT\n"
            "  in every subdirectory below the high-level name\n"
            "versions: every version is kept; a commit makes the new version active and\n"
            "  the object's former active version inactive; BackDel inactivates; a\n"
            "  point-in-time query gives the versions active at its date\n",
            why.c_str());
    return 2;
  }
  // SQLite counts the memory it takes under a lock of its own at every
  // allocation, for figures the server never reads: off before its first use.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  if (!options.addNode.empty())
    return srvAddNodeFromStream(options.data, options.addNode, options.profile, stdin, stderr);
  // The braces fill the prompt's options by position, so their order must stay that of the
  // struct's fields.
  if (!options.promptNode.empty())
    return srvPromptNode({options.data, options.promptNode, options.promptName, options.profile,
                          options.promptAddress, options.transcript, options.promptKeep},
                         stderr);
  if (!options.addAdmin.empty()) {
    // The administrator comes first and the authority only after a result of 0, so a failed add
    // leaves no authority row behind. The second call opens the store by itself from the same
    // directory, and its failure becomes the exit code although the administrator has been added
    // by then.
    int rc = srvAddAdminFromStream(options.data, options.addAdmin, options.profile, stdin, stderr);
    if (rc == 0 && !options.authority.empty()) 
      rc = srvStoreAdminAuthority(options.data, options.addAdmin, options.authority, stderr);
    return rc;
  }
  // Reached only when no node, prompt or administrator name was given.
  return srvRun(options, stdout, stderr);
}
