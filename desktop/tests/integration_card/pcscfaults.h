#pragma once
// Failures of single PC/SC calls, made on purpose in the test program: the program's own
// definitions of SCardBeginTransaction, SCardTransmit and SCardGetStatusChange come before
// pcsc-lite's, pass every call on to pcsc-lite and, once armed, answer a call with the given
// result instead. They stand for what a real reader does now and then (the card reset by another
// program between connection and transaction, the card pulled out in the middle of a command, the
// reader unplugged) but cannot be timed from a test.

#include <winscard.h>

#include <cstdint>
#include <string>

namespace pcscfaults {

// The next SCardBeginTransaction returns the result without reaching pcscd.
void failNextTransaction(LONG result);

// The next SCardTransmit of a command with this instruction byte and command data (longer than
// the header and one length byte: a VERIFY with a PIN, not the one that asks for the tries left)
// returns the result without reaching pcscd (the reply length is set to 0); so do the next ones
// of that kind, `times` in all.
void failNextCommand(std::uint8_t instruction, LONG result, int times = 1);

// The answer to the next SCardTransmit of a command with this header (instruction, P1, P2) comes
// from the card one data byte short: the last byte before the status word is dropped. A card
// (or reader) that loses a byte of an answer.
void shortenNextAnswer(std::uint8_t instruction, std::uint8_t p1, std::uint8_t p2);

// From the next status query on, the reader's state is what pcsc-lite answers for a reader that
// it no longer has (one unplugged between two reader listings): unknown, flagged as changed until
// the caller has seen it. It stays so until clear().
void makeReaderUnknown(const std::string& reader);

// Whether an armed failure is still waiting for its call.
bool pending();

// Drops armed failures and gives an unknown reader back.
void clear();

// Arms nothing itself; clears what is armed when it goes, so that a failed test leaves none behind.
class Scope {
public:
    Scope() = default;
    ~Scope() { clear(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

} // namespace pcscfaults
