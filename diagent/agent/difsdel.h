// The browser's file-space delete: one file space of this node on the
// server, or one of a NAS file server's file spaces through the NAS object
// the browser session carries, answered by one diResponse with the result.
// Installed in the handler table at start-up; runs in the connection's
// session thread.
#pragma once

struct Sess_o;

// Always 0; the result travels in the answer.
int diFSDelete(Sess_o* server, Sess_o* browser, void** privateWord);
