// The process's encryption key ring: the keys that the cipher objects use,
// made once by the common start-up and destroyed once by the common shut-down.
// Start-up and shut-down run on the main thread; no lock yet.
#pragma once

// Makes the global key ring; 0. A second call keeps the ring it has.
int keyInitGlobalKeyRing();
// Destroys the global key ring; harmless without one.
void keyDestroyGlobalKeyRing();
// 1 between keyInitGlobalKeyRing and keyDestroyGlobalKeyRing.
int keyGlobalKeyRingExists();
