// The catalogue messages the command-line client's units print, by name: one
// list, expanded into the constants and into clcMessageTable, against which
// a test checks that every number has its catalogue entry.
#pragma once

// X(name, number)
#define CLC_MESSAGES(X)                                                                   \
  /* option-file errors (clReportOptionError) */                                         \
  X(CLC_MSG_IE_FILE_OPEN, 297)                                                            \
  X(CLC_MSG_OPT_FILE_DEFAULT_MISSING, 990)                                                \
  X(CLC_MSG_OPT_FILE_NOT_FOUND, 1035)                                                     \
  X(CLC_MSG_OPT_FILE_LINE, 1036)                                                          \
  X(CLC_MSG_OPT_BEFORE_STANZA, 1037)                                                      \
  X(CLC_MSG_OPT_INVALID, 1038)                                                            \
  X(CLC_MSG_PATTERN_TOO_LONG, 1039)                                                       \
  X(CLC_MSG_PATTERN_UNFINISHED, 1040)                                                     \
  X(CLC_MSG_PATTERN_NO_SEP_AFTER, 1041)                                                   \
  X(CLC_MSG_PATTERN_NO_SEP_BEFORE, 1042)                                                  \
  X(CLC_MSG_OPT_BAD_QUOTES, 1043)                                                         \
  X(CLC_MSG_NO_MEMORY_INIT, 1098)                                                         \
  X(CLC_MSG_FS_REMOVABLE_NO_NAME, 1130)                                                   \
  X(CLC_MSG_FS_DUPLICATE_NAME, 1131)                                                      \
  X(CLC_MSG_NODENAME_IS_MACHINE, 1156)                                                    \
  X(CLC_MSG_NO_SERVER_STANZA, 1217)                                                       \
  X(CLC_MSG_OPT_FILE_UNPROCESSED, 1218)                                                   \
  X(CLC_MSG_NODENAME_CONFLICT, 1219)                                                      \
  X(CLC_MSG_FS_NOT_AVAILABLE, 1251)                                                       \
  X(CLC_MSG_ERRLOG_MAX_RETENTION, 1465)                                                   \
  X(CLC_MSG_SCHEDLOG_MAX_RETENTION, 1466)                                                 \
  X(CLC_MSG_CLUSTER_CONFLICT_FIRST, 1476)                                                 \
  X(CLC_MSG_CLUSTER_VALUES_MISMATCH, 1482)                                                \
  /* the parser and the command-line-only options */                                     \
  X(CLC_MSG_NO_MEMORY, 1075)                                                              \
  X(CLC_MSG_SNAPROOT_CHECK_FAILED, 1078)                                                  \
  X(CLC_MSG_ARCHMC_NO_MEMORY, 1085)                                                       \
  X(CLC_MSG_TOO_MANY_OPERANDS, 1102)                                                      \
  X(CLC_MSG_BAD_OPTION, 1107)                                                             \
  X(CLC_MSG_OPTION_NOT_ALLOWED, 1108)                                                     \
  X(CLC_MSG_END_OF_INPUT, 1116)                                                           \
  X(CLC_MSG_LATEST_WITH_PICK, 1117)                                                       \
  X(CLC_MSG_UNMATCHED_QUOTES, 1125)                                                       \
  X(CLC_MSG_OPERAND_REJECTED, 1133)                                                       \
  X(CLC_MSG_BAD_SUBCOMMAND, 1138)                                                         \
  X(CLC_MSG_UNKNOWN_COMMAND, 1141)                                                        \
  X(CLC_MSG_DIRSONLY_WITH_FILESONLY, 1143)                                                \
  X(CLC_MSG_V2ARCHIVE_WITH_DIRSONLY, 1189)                                                \
  X(CLC_MSG_TOKEN_TOO_LONG, 1246)                                                         \
  X(CLC_MSG_EMPTY_DESCRIPTION, 1261)                                                      \
  X(CLC_MSG_EVENT_WITHOUT_TYPE, 1288)                                                     \
  X(CLC_MSG_SCHED_OPTION_IGNORED, 1389)                                                   \
  X(CLC_MSG_DEFAULT_FILE_NAME, 1450)                                                      \
  X(CLC_MSG_OPERAND_WITH_FILELIST, 1490)                                                  \
  X(CLC_MSG_FROMNODE_WITH_ASNODE, 1537)                                                   \
  X(CLC_MSG_TIME_WITHOUT_DATE, 1571)                                                      \
  X(CLC_MSG_DATE_WITH_PITDATE, 1573)                                                      \
  X(CLC_MSG_DELTYPE_ALL_WITH_PICK, 1597)                                                  \
  X(CLC_MSG_OPTION_IGNORED, 1665)                                                         \
  X(CLC_MSG_NO_OPERANDS_TAKEN, 1820)                                                      \
  X(CLC_MSG_SUBDIR_WITH_FILELIST, 1891)                                                   \
  X(CLC_MSG_RUNNING_RC, 1900)                                                             \
  X(CLC_MSG_GROUP_OPTIONS_MISSING, 1956)                                                  \
  X(CLC_MSG_DATABASE_MISSING, 2700)                                                       \
  X(CLC_MSG_DBHOSTNAME_MISSING, 2703)                                                     \
  X(CLC_MSG_SNAPROOT_WITH_OTHERS, 7526)                                                   \
  X(CLC_MSG_SNAPROOT_OPERAND_COUNT, 7527)                                                 \
  X(CLC_MSG_SNAPROOT_TRAILING_SEP, 7530)                                                  \
  X(CLC_MSG_SNAPROOT_NOT_LOCAL, 7533)                                                     \
  X(CLC_MSG_PROMPT, 11001)                                                                \
  /* the line editor */                                                                  \
  X(CLC_MSG_EDITOR_PLAIN, 7535)                                                           \
  /* console prompts */                                                                  \
  X(CLC_MSG_BAD_ANSWER, 11165)                                                            \
  X(CLC_MSG_YES_NO, 11166)                                                                \
  X(CLC_MSG_ENTER_KEY, 11292)                                                             \
  /* program hooks and utilities */                                                      \
  X(CLC_MSG_NO_STORED_PASSWORD, 1503)                                                     \
  X(CLC_MSG_PSWD_FILE_UNWRITABLE, 1834)                                                   \
  X(CLC_MSG_SLEEP_BEGINS, 11073)                                                          \
  X(CLC_MSG_TIME_LEFT, 11074)                                                             \
  X(CLC_MSG_SLEEP_ENDS, 11347)                                                            \
  /* help */                                                                             \
  X(CLC_MSG_HELP_TOPIC_UNREADABLE, 1097)                                                  \
  X(CLC_MSG_HELP_FILE_MISSING, 1110)                                                      \
  X(CLC_MSG_HELP_TABLES_UNREADABLE, 1111)                                                 \
  X(CLC_MSG_HELP_SCREEN_TOO_SMALL, 1123)                                                  \
  X(CLC_MSG_HELP_MENU, 11162)                                                             \
  X(CLC_MSG_HELP_MORE, 11163)                                                             \
  X(CLC_MSG_HELP_END, 11164)                                                              \
  X(CLC_MSG_HELP_TITLE, 12515)                                                            \
  X(CLC_MSG_MACRO_NO_OPERAND, 1079)                                                       \
  X(CLC_MSG_MACRO_TOO_DEEP, 1145)                                                         \
  X(CLC_MSG_MACRO_OPEN_FAILED, 1146)                                                      \
  X(CLC_MSG_HEAD_IMAGE, 1167)                                                             \
  X(CLC_MSG_HEAD_BACKUPSET, 1176)                                                         \
  X(CLC_MSG_HEAD_NASFS1, 1282)                                                            \
  X(CLC_MSG_HEAD_NASFS2, 1283)                                                            \
  X(CLC_MSG_HEAD_NASFSD1, 1284)                                                           \
  X(CLC_MSG_HEAD_NASFSD2, 1285)                                                           \
  X(CLC_MSG_NOT_SUPPORTED, 1184)                                                          \
  X(CLC_MSG_FUNCMAP_REFUSED, 1448)                                                        \
  X(CLC_MSG_PROXY_REFUSED, 1538)                                                          \
  X(CLC_MSG_AUDIT, 1650)                                                                  \
  X(CLC_MSG_SCHED_NO_PSWDA, 1817)                                                         \
  X(CLC_MSG_SCHED_IN_LOOP, 1818)                                                          \
  X(CLC_MSG_HEAD_LOCALZEL1, 1846)                                                         \
  X(CLC_MSG_HEAD_LOCALZEL2, 1847)                                                         \
  X(CLC_MSG_MACRO_RC, 1895)                                                               \
  X(CLC_MSG_HIGHEST_RC, 1901)                                                             \
  X(CLC_MSG_SERVER_LACKS, 1943)                                                           \
  X(CLC_MSG_HEAD_CANCELPROC, 2001)                                                        \
  X(CLC_MSG_HEAD_MONITORPROC, 2002)                                                       \
  X(CLC_MSG_INTERRUPTED, 2820)                                                            \
  X(CLC_MSG_HEAD_NODE1, 9872)                                                             \
  X(CLC_MSG_HEAD_NODE2, 9956)                                                             \
  X(CLC_MSG_HEAD_NODE3, 9957)                                                             \
  X(CLC_MSG_INTERNAL, 9999)                                                               \
  X(CLC_MSG_BANNER, 11000)                                                                \
  X(CLC_MSG_HEAD_ACCESS1, 11009)                                                          \
  X(CLC_MSG_HEAD_ACCESS2, 11010)                                                          \
  X(CLC_MSG_HEAD_DELACCESS1, 11011)                                                       \
  X(CLC_MSG_HEAD_DELACCESS2, 11012)                                                       \
  X(CLC_MSG_HEAD_ARCHIVE1, 11015)                                                         \
  X(CLC_MSG_HEAD_ARCHIVE2, 11016)                                                         \
  X(CLC_MSG_HEAD_BACKUP1, 11017)                                                          \
  X(CLC_MSG_HEAD_BACKUP2, 11018)                                                          \
  X(CLC_MSG_HEAD_GROUP1, 11027)                                                           \
  X(CLC_MSG_HEAD_GROUP2, 11028)                                                           \
  X(CLC_MSG_TCPDEBUG, 11290)                                                              \
  X(CLC_MSG_PAGE_PROMPT, 11320)                                                           \
  X(CLC_MSG_PAGING_OFF, 11322)                                                            \
  X(CLC_MSG_ESCAPE_ASK, 11325)                                                            \
  X(CLC_MSG_ESCAPE_DONE, 11326)                                                           \
  X(CLC_MSG_HEAD_SYSSTATE1, 11491)                                                        \
  X(CLC_MSG_HEAD_SYSSTATE2, 11492)                                                        \
  X(CLC_MSG_HEAD_RESTORE, 11560)                                                          \
  X(CLC_MSG_COPYRIGHT, 15755)                                                             \
  X(CLC_MSG_RIGHTS, 15756)                                                                \
  X(CLC_MSG_HEAD_QD9, 16300)                                                              \
  X(CLC_MSG_HEAD_VSS, 17006)                                                              \
  X(CLC_MSG_HEAD_NASBACKUP, 24017)                                                        \
  X(CLC_MSG_NO_SESSION, 1030)                                                             \
  X(CLC_MSG_USER_NOT_ALLOWED, 1216)

#define CLC_MSG_ENUM(name, number) name = number,
enum clcMessage_e : int { CLC_MESSAGES(CLC_MSG_ENUM) };
#undef CLC_MSG_ENUM

// Every message of the list, in list order.
extern const int clcMessageTable[];
extern const int clcMessageCount;
