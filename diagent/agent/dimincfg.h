// Library mode's first configuration: from a document shaped like the
// preferences document, the client options file naming the server and the
// system options file with that server's stanza (server and node name, the
// communication method, its address and port).
#pragma once

// 0 when both files were written, 136 on any failure (the text goes to the
// error log). The two files are replaced together or not at all; each is
// made readable by everyone and writable by its owner.
int CreateMinmalConfig(const char* xmlText);
