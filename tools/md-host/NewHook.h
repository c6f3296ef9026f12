// md-host's operator new for the whole process, the minidriver's allocations included: while an
// operation's card function runs (newArmed) the calls are counted, and the one numbered throwNewAt
// (from 0) throws std::bad_alloc inside the minidriver.
#pragma once

extern bool newArmed;
extern long newCalls;
extern long throwNewAt;
