/*
 * Locking and unlocking return at once and exclude nobody.
 */
#include "mutexes/stubmutex.h"

void StubMutex::lock() {}

void StubMutex::unlock() {}
