// The card-session guard of one card function over the host's card handle: protocol, APDU
// exchange with GET RESPONSE, transactions, and the card's PKCS #15 file-system and signing
// routines. It borrows the handle and never connects, disconnects or resets the card.
#pragma once

#include "ApduExchange.h"
#include "platform/WinScard.h"

#include <cstdint>
#include <string>

// Bounds on what a card can make us read.
inline constexpr std::uint32_t kMaxCardFileSize = 0x7FFF; // READ BINARY offsets stay below 8000h
inline constexpr int kMaxGetResponseTurns = 128;

class CardTransactionHandler {
public:
    explicit CardTransactionHandler(SCARDHANDLE hSCard);
    ~CardTransactionHandler();
    CardTransactionHandler(const CardTransactionHandler&) = delete;
    CardTransactionHandler& operator=(const CardTransactionHandler&) = delete;

    ApduExchange BeginTransaction();
    ApduExchange EndTransaction();
    void SetApduTrace(bool on) { apduTrace_ = on; }
    void Trace(const std::string& message) const;
    ApduExchange& Transmit(ApduExchange& exchange);

    // File-system routines.
    ApduExchange SelectMasterFile();
    ApduExchange SelectPkcs15Application();
    ApduExchange SelectPath(const Bytes& path);
    ApduExchange ReadFileByPath(const Bytes& path);
    ApduExchange ReadBinary(std::uint32_t totalLength);
    Bytes GetDirectories(bool readAuthObjects, bool readCertificates, int index);
    Bytes ReadCertificate(int index);
    bool GetSerialNumberAndLabelFromCIAInfo(Bytes& serialNumber, std::string& label);
    std::uint16_t GetPinMinMaxLength(int index);

    // Signing and PIN routines.
    ApduExchange SetSignatureEnvironment(BYTE hashReference, BYTE schemeReference, BYTE keyReference);
    ApduExchange PsoHash(const Bytes& hash);
    ApduExchange ComputeSignature(const Bytes& data, BYTE hashReference, BYTE schemeReference,
                                  BYTE keyReference, unsigned cardType);
    ApduExchange VerifyPin11(const Bytes& pin);
    ApduExchange QueryPin11Status();
    ApduExchange VerifyEsignPin(const Bytes& pin);
    ApduExchange QueryEsignPinStatus();

    DWORD Protocol() const { return ioRequest_.dwProtocol; }

private:
    ApduExchange Send(ApduCommand command);
    ApduExchange SendVerify(BYTE p2, const Bytes& pin);

    SCARDHANDLE hSCard_;
    bool transactionOpen_ = false;
    bool apduTrace_ = true;
    SCARD_IO_REQUEST ioRequest_;
};
