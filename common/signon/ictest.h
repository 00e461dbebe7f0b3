// The hidden inter-client test command: asks on the console for a remote
// agent, opens one client-to-client handle to it, runs the platform's
// inter-client test menu on it and ends it. Called by the command-line
// client's test entry. Takes no lock of its own.
#pragma once

#include <cstdio>

struct Sess_o;

// Room for one console answer: 63 characters and the terminator.
constexpr int IC_TEST_ANSWER_SIZE = 64;

// Reads the answers from stdin. The options (NODENAME and those of the new
// session) are the command session's, or the thread's when sess is null.
// 0 once the handle was started and ended, else C2CInitSession's code.
int icTestShowCmd(Sess_o* sess);
// The same with the answers read from in.
int icTestShowCmd(Sess_o* sess, FILE* in);
