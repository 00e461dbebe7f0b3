// The browser's sign-on: the handlers of the start, sign-on and
// authentication states, installed in the handler table when the agent starts.
#pragma once
