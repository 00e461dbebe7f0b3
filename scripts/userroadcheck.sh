#!/usr/bin/env bash
# Checks that the tests start a program as another user on one road only,
# testsupport::UserCopy::start (runProgram with a uid, runThisTestAs and the
# fixtures that start daemons all take it), which runs a program of the build
# tree from a copy the user can reach. Fails (exit 1) listing file:line for
# every test or helper source that starts a program within 30 lines after
# changing its ids (a child's own fork, set*id and exec), or names a program
# that changes ids for it (setpriv, runuser, su). A child that changes its
# ids and goes on in the test program itself, starting nothing, is fine.
#   usage: scripts/userroadcheck.sh [ROOT]   (default: this tree)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "${1:-$here/..}" && pwd)
. "$here/layerfiles.sh"

cd "$root"
layer_files "$root" | grep -E '(^|/)(test|bench|testsupport)/' |
  grep -vx 'common/testsupport/usercopy.h' |
  { xargs -r awk '
      FNR == 1 { changed = -1000 }
      /set(res|re|e)?[ug]id *\(|setgroups *\(/ { changed = FNR }
      /setpriv|runuser|(^|[^A-Za-z_])su +-|"su"/ {
        printf "%s:%d: changes user outside UserCopy::start: %s\n", FILENAME, FNR, $0; bad++
      }
      /(^|[^A-Za-z_])(execl|execlp|execle|execv|execvp|execve|execvpe|fexecve|posix_spawnp?|spawnProgram|system|popen) *\(/ {
        if (FNR - changed <= 30) {
          printf "%s:%d: starts a program as another user outside UserCopy::start: %s\n",
                 FILENAME, FNR, $0
          bad++
        }
      }
      END { exit bad > 0 }' || { echo "start it through testsupport::runProgram, runThisTestAs or UserCopy::start"; exit 1; }; }
