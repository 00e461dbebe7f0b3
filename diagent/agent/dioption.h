// The browser's option exchange (diSendOption, ready state); installed in
// the handler table when the agent starts.
#pragma once

struct Sess_o;

int diSendOption(Sess_o* server, Sess_o* browser, void** privateWord);
