// The controlling terminal's mode, read and set back whole: the command-line
// client saves it at start-up and restores it at shut-down, whatever a prompt
// or the line editor left behind; the line editor reads and sets the mode of
// the terminal it holds open. Takes no lock.
#pragma once

#include <termios.h>

struct psTermMode_t {
  struct termios mode;
};

// Reads the mode of the controlling terminal ("/dev/tty"); 0, or -1 when the
// process has no terminal or its mode cannot be read.
int psTermGetMode(psTermMode_t* out);

// Sets the controlling terminal's mode to saved, only while this process's
// group is the terminal's foreground group (a background process would be
// stopped for it); 0 when set, 1 when not in the foreground, -1 when there is
// no terminal or the mode cannot be set.
int psTermSetMode(const psTermMode_t* saved);

// The same on a terminal descriptor the caller holds open (no foreground
// check): 0, or -1 when the descriptor is no terminal or the mode cannot be
// read or set.
int psTermGetModeOf(int fd, psTermMode_t* out);
int psTermSetModeOf(int fd, const psTermMode_t* mode);
