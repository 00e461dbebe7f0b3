// The HELP command: an index of topics paged on the console and the text of
// one topic, read from the help file installed for the user's language; and
// the writer that makes that file from its text source at build time.
// Called by the dispatcher on the main thread; the loaded file stays for the
// next HELP (process-wide, no lock).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The help file, all integers big-endian:
//
//   offset            size  field
//   0                 2     link count L (the header is link entry 0)
//   2                 2     table-of-contents entries T
//   4                 2     reserved
//   6 + 6(n-1)        6     link entry n, 1 <= n < L:
//                             +0 u16 reserved, +2 u16 link id (the
//                             table-of-contents index of a menu item),
//                             +4 u16 table-of-contents index of its text
//   6L + 60i          60    table-of-contents entry i, 0 <= i < T:
//                             +0 u16 type, +2 u16 next (continuation entry,
//                             0 none), +4 u32 file offset of the text,
//                             +8 u32 text lines, +12 48 bytes title (not
//                             necessarily zero-ended)
//   6L + 60T          rest  the texts: lines ended by a newline, at most 999
//                           characters each
//
// A topic's text is one run of lines from its entry's offset: the entry's
// line count plus those of its continuation chain.
constexpr unsigned HLP_HEADER_SIZE = 6;
constexpr unsigned HLP_LINK_SIZE = 6;
constexpr unsigned HLP_LINK_ID_OFF = 2;
constexpr unsigned HLP_LINK_TEXT_OFF = 4;
constexpr unsigned HLP_TOC_SIZE = 60;
constexpr unsigned HLP_TOC_TYPE_OFF = 0;
constexpr unsigned HLP_TOC_NEXT_OFF = 2;
constexpr unsigned HLP_TOC_OFFSET_OFF = 4;
constexpr unsigned HLP_TOC_LINES_OFF = 8;
constexpr unsigned HLP_TOC_TITLE_OFF = 12;
constexpr unsigned HLP_TITLE_LEN = 48;
constexpr unsigned HLP_LINE_MAX = 999;
constexpr uint16_t HLP_TYPE_MENU = 1;            // a menu item, counted in the index
constexpr uint16_t HLP_TYPE_MENU_UNCOUNTED = 3;  // a menu item the index size leaves out
constexpr unsigned short HLP_NO_ITEM = 65535;

constexpr const char* HLP_FILE_CLIENT = "rvqc.hlp";
constexpr const char* HLP_FILE_OTHER = "rvqig.hlp";  // Help(2)
constexpr const char* HLP_DEFAULT_DIR = "/opt/quelm/kvr/client/ba/bin";
constexpr const char* HLP_DEFAULT_LANG = "en_US";

// Runs the help dialogue: 0 when the user leaves it (also after a message),
// -1 when the help file cannot be used.
int Help(int kind);
// Finds, opens and loads the help file of kind (2: the other program's): 0,
// or -1 after message 1110 or 1111.
int InitHelp(int kind);
// Reads the header, the link entries and the table of contents, and checks
// that every index they hold is below T and every continuation chain ends
// within T entries: 1, or 0 (nothing stays allocated).
int retrieve_toc(FILE* file);
// Table-of-contents entries of type 1 (at most 255).
unsigned char CountButtons();
// The first entry at or after start of type 1 or 3; HLP_NO_ITEM for none.
unsigned short get_menu_item(unsigned short start);
// The link entry (1 to L-1, first match) whose link id is id; -1 for none.
int GetLinkIndex(int id);
// The lines of the topic linked to id, their count in the current-topic
// count; null when the link is missing, memory runs out or fewer lines can
// be read than the table says. Free with freeHelpText.
char** GetHelpText(int id);
void freeHelpText(char** lines);
// Prints one index page: count items from first.
void DispHelpIndex(int first, int count);
// Pages a topic on a screen of screenRows rows.
void DispHelpText(char** lines, int screenRows);
// Nothing: the loaded file and tables stay for the next HELP.
void HelpCleanup();
// Forgets the loaded file, so that the next HELP loads it again.
void HelpUnload();

// The language directory of a LANG value: "en_US" when unset, C, POSIX, or
// not of letters and "_" once its code set is cut off; "Zh_TW" for
// zh_TW.BIG5.
std::string HelpLanguage(const char* lang);

// One topic of a help file to write.
struct HelpTopic {
  std::string title;
  std::vector<std::string> lines;
};
// The bytes of a help file that lists the topics as menu items in order,
// each linked to its own text: link ids and text indexes are the topic's
// table-of-contents index.
std::string WriteHelpFile(const std::vector<HelpTopic>& topics);
// Reads a help text source: "@topic TITLE" starts a topic, the lines after
// it are its text; lines before the first topic are comments. False with a
// reason in *error for a topic without text, or a title or line over the
// limits.
bool ParseHelpSource(const std::string& source, std::vector<HelpTopic>* topics, std::string* error);
