// The administrative client's reply formatting: reads one reply stream from
// the session (admsession.h) record by record and shows text, tables (table,
// list or delimited layout) and server messages. One thread.
//
// Records, by their first byte (integers big-endian):
//   1 text          u16 length; text
//   2 table         u16 columns; u16 title length; title; per column u16
//                   width, u8 alignment (1 left, 2 right, else centred), u16
//                   heading length, heading; then the rows' items until an
//                   item header of type 255
//   3 text block    10 unused bytes; u16 length; text
//   4 console text  u16 length; text (never redirected)
//   5 message       51 bytes of fixed part after the type (number at 5, nine
//                   u16 offset + u16 length descriptors at 16), then the fields
//   255 end         u16 status; u32 number
// Item header (6 bytes): u8 type; 2 unused; u8 decimals; u16 value length.
// Item types: 0 aggregate (sub-items to a type-254 header), 1 text, 2
// unsigned and 3 signed (4 bytes), 4 decimal text, 10 date, 11 time, 12 date
// and time (7 bytes), 253 no value, 255 end of table.
#pragma once

#include <string>
#include <vector>

struct Sess_o;

// Shows one reply: the end record's status, or a failure code (an unknown
// item type gives that type).
int ProcessCommandResponse(Sess_o* session);
// Reads one reply as ProcessCommandResponse does but shows nothing: each row
// of its tables goes into rows, tab-delimited; the result as there.
int admReadReplyRows(Sess_o* session, std::vector<std::string>* rows);

// Wraps the next line of text (at most width characters) into line: "~"
// breaks the line, "\~" is a literal "~", a line breaks at its last blank in
// its second half, else the last character becomes "-". *used counts the
// characters of text taken. 0, or -1 for a width below 1.
int admWrapLine(const char* text, unsigned length, unsigned* used, char* line, int width);

// The layout of n columns of total width w on a line of lineWidth: the gap
// (1 to 5, the largest that fits) and whether the table is shown as a list.
void admChooseLayout(int n, int w, int lineWidth, int displayMode, int* gap, bool* list);
