// The questions that stop a running operation until the user answers: the
// encryption key of an object and the mount of a volume. Called by the
// console prompts of a running operation on the thread of the status message
// loop; the engine's worker waits for the answer. No lock.
#pragma once

// Results of the key prompt.
constexpr int CLC_KEY_ENTERED = 0;
constexpr int CLC_KEY_CANCEL = 101;
constexpr int CLC_KEY_NO_MEMORY = 102;
constexpr int CLC_KEY_SKIP_OBJECT = 159;  // restore form, choice 2
constexpr int CLC_KEY_SKIP_ALL = 962;     // restore form, choice 3
// Results of the mount prompt, choices 1 to 6.
constexpr int CLC_MOUNT_RETRY = 908;
constexpr int CLC_MOUNT_SKIP = 909;
constexpr int CLC_MOUNT_CHOICE3 = 910;
constexpr int CLC_MOUNT_CHOICE4 = 911;
constexpr int CLC_MOUNT_WAIT = 912;
constexpr int CLC_MOUNT_CANCEL = 101;

// The key is at most this many characters; key takes it and its terminator.
constexpr unsigned CLC_KEY_MAX = 63;

// Asks for the key of an object: form 0 for storing data, form 1 for
// restoring it. The accepted key goes into key; the typed copies are wiped.
int rqcKeyPrompt(char* key, int form);
// Asks what to do about a volume that is not mounted; the texts come from the
// wait message, the flags say whether choices 3 and 4 may be taken.
int ciDoMountPrompt(char* text1, char* text2, char* text3, int choice3Available,
                    int choice4Available);
