#pragma once
// A reader that pcscd no longer has while the observer still lists it (a reader unplugged between
// two reader listings): the test program's own SCardGetStatusChange passes every call on to
// pcsc-lite and, while a reader is named here, answers for that reader what pcsc-lite answers for
// a reader it does not know: the unknown state, flagged as changed until the caller has seen it.

#include <string>

namespace readerstatefaults {

// From the next status query on, the reader's state is unknown.
void makeUnknown(const std::string& reader);

// Every reader's state is pcscd's again.
void clear();

// Arms nothing itself; clears what is armed when it goes, so that a failed test leaves none behind.
class Scope {
public:
    Scope() = default;
    ~Scope() { clear(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

} // namespace readerstatefaults
