# Sourced by the scripts that run the stand-in server. start_rvqserver PROGRAM
# DATA LOG [ARG...] starts it (with the further arguments, a --profile say) on a free loopback port that the client's TCPPORT option
# accepts (below 32768; --port 0 would give an ephemeral one above it) and
# sets srvpid and port; the caller stops it by pid on every exit.
# free_port: prints a loopback port that is free when looked at, below 32768
# so that the options that take a port accept it.
free_port() {
  python3 -c 'import random, socket
for _ in range(500):
    p = random.randrange(20000, 32000)
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", p)); s.close(); print(p); break
    except OSError:
        s.close()'
}
start_rvqserver() {
  local program=$1 data=$2 log=$3 try
  shift 3
  for try in 1 2 3 4 5; do
    port=$(free_port)
    "$program" --port "$port" --address 127.0.0.1 --data "$data" "$@" > "$log" 2>&1 &
    srvpid=$!
    local i
    for i in $(seq 1 100); do
      grep -q '^rvqserver: listening on ' "$log" && return 0
      kill -0 "$srvpid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$srvpid" 2>/dev/null || true
    wait "$srvpid" 2>/dev/null || true
    srvpid=
  done
  cat "$log"
  echo "rvqserver did not start"
  return 1
}

# api_installation SERVER JOB NODE PASSWORD NLSDIR VYRDIR: for a program of
# the interface library, the stand-in server with NODE on its data in
# JOB/srv (started as above, its log JOB/srv.out) and an installation
# JOB/inst that reaches it, with the catalogue and crypto library linked in
# and the log directory JOB/log.
api_installation() {
  local server=$1 job=$2 node=$3 password=$4 nls=$5 vyr=$6
  mkdir -p "$job/srv" "$job/inst" "$job/log"
  printf '%s\n' "$password" | "$server" --data "$job/srv" --add-node "$node" >/dev/null || return 1
  start_rvqserver "$server" "$job/srv" "$job/srv.out" || return 1
  ln -s "$nls/en_US" "$job/inst/en_US"
  ln -s "$vyr" "$job/inst/vyr"
  printf 'SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT %s\n' "$port" \
    > "$job/inst/rvq.sys"
}
