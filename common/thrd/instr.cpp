// Instrumentation that measures nothing: every entry point returns at once
// until the measuring object is in place.
#include "common/thrd/instr.h"

instrObject instrObj;

void instrObject::instrInit(char*, int, unsigned char) {}
void instrObject::newThread(pthread_t) {}
void instrObject::endThread(pthread_t) {}
void instrObject::beginCategory(categories) {}
void instrObject::endCategory(categories) {}
void instrObject::chgCategory(categories) {}
