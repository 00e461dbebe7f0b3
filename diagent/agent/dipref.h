// The preferences exchange with the browser's preferences editor: diGetPref
// streams the preferences document (the preference record as XML) to the
// browser in chunks, diSetPref takes a changed document in chunks and has it
// written back into the options files. Both run on the connection's session
// thread in the ready state; installed in the handler table at start-up.
//
// Verbs (big-endian, after the 12-byte extended header):
//   diGetPref       0x17f00  12-15 size (not examined)
//   diGetPrefResp   0x18000  12-15 size of the document, 16 zero; 17 bytes
//   diSetPref       0x18100  12-15 size S of the document that follows
//   diSetPrefResp   0x18200  12-15 S echoed, 16 zero; 17 bytes
//   diPrefChunk     0x1d400  12-15 count; in a set the text from byte 20
//   diPrefChunkResp 0x1d500  12-15 count; in a get the text from byte 16;
//                            always 32,768 bytes, the rest zero
#pragma once

#include <sstream>
#include <string>

struct Sess_o;

constexpr unsigned VB_diPrefChunk = 0x1d400;
constexpr unsigned VB_diPrefChunkResp = 0x1d500;

constexpr unsigned DIPREF_SIZE_OFF = 12;         // size or count, u32
constexpr unsigned DIPREF_ANSWER_LEN = 17;       // diGetPrefResp, diSetPrefResp
constexpr unsigned DIPREF_GET_TEXT_OFF = 16;     // text of a get's diPrefChunkResp
constexpr unsigned DIPREF_SET_TEXT_OFF = 20;     // text of a set's diPrefChunk
constexpr unsigned DIPREF_CHUNK_LEN = 32768;     // every diPrefChunkResp
constexpr unsigned DIPREF_CHUNK_TEXT_MAX = 32751;  // text bytes of one get chunk
// The largest document a browser may announce: far above any preferences
// document, far below what a buffer taken on the peer's word should be.
constexpr unsigned DIPREF_DOCUMENT_MAX = 16u * 1024 * 1024;

int diGetPreferences(Sess_o* server, Sess_o* browser, void** privateWord);
int diSetPreferences(Sess_o* server, Sess_o* browser, void** privateWord);

// The output stream the document is written into.
class kvrostringstream : public std::ostringstream {};

// The byte length of a document handle's text (a cXML_Utility*), written to
// a stream; 0 when it cannot be written.
int getXMLDocSize(void* document);
// The document line by line to the configuration trace, without the text of
// its "Password" element; nothing when that trace is off.
void TraceXMLDocument(std::string text);

// The chunk exchanges themselves, on the browser session: the get's after
// diGetPrefResp went out (0 when the browser acknowledged the whole text),
// and the set's after diSetPrefResp (0 with the S bytes in *text; 136 for a
// verb other than diPrefChunk, a count the verb does not hold or one beyond
// S; a failed receive or send as it came).
int diSendPrefChunks(Sess_o* browser, const std::string& text);
int diRecvPrefChunks(Sess_o* browser, unsigned size, std::string* text);
// Folds a received document into the current preferences and writes the
// changes back: 1 when written, 0 when it does not parse or a line was
// refused (nothing written then).
int diApplyPrefDocument(const std::string& text);
// The current preferences as the document's text; 0, or the code that ends
// the exchange.
int diBuildPrefDocument(std::string* text);
