#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <span>
#include <vector>

#include "apdus/apdus.h"
#include "parsing/asn1types.h"
#include "pcsc/scardconnection.h"
#include "scardoperations/pinobject.h"
#include "scardoperations/selectstate.h"

// The card's file system over one connection. Commands are sent with their 61xx answers followed;
// SELECTs whose target the SelectState says is selected are skipped.

void selectRoot(const std::shared_ptr<SCardConnection>& connection, SelectState& state);
void selectFineidApplication(const std::shared_ptr<SCardConnection>& connection, SelectState& state);
void selectDf(const std::shared_ptr<SCardConnection>& connection, SelectState& state,
              std::vector<std::uint8_t> path, bool relative);
void selectDf(const std::shared_ptr<SCardConnection>& connection, SelectState& state,
              std::span<const std::uint8_t> path, bool relative);
std::uint16_t selectEfAndGetLength(const std::shared_ptr<SCardConnection>& connection, SelectState& state,
                                   const std::vector<std::uint8_t>& efPath);
// Reads a whole transparent EF inside one card transaction.
std::vector<std::uint8_t> readFile(const std::shared_ptr<SCardConnection>& connection, SelectState& state,
                                   const std::vector<std::uint8_t>& efPath);
// Selects the PIN's DF and sends VERIFY inside one card transaction; returns the answer unchecked.
ResponseApdu verifyPin(const std::shared_ptr<SCardConnection>& connection, SelectState& state,
                       std::uint8_t reference, const std::vector<std::uint8_t>& dfPath,
                       std::span<const std::uint8_t> pin);

// Reads a PIN's control parameters (DOCP) and usage parameters (DOUP) with GET DATA. A part that
// the card refuses is absent; the MultiApp cards report fixed values for a PIN that exists.
std::pair<std::optional<PinObject::ControlParameters>, std::optional<PinObject::UsageParameters>>
getDocp(std::shared_ptr<SCardConnection>& connection, SelectState& state, std::uint8_t reference,
        const std::vector<std::uint8_t>& path);

// Deciphers a cryptogram with the key; long cryptograms go as a chain of PSO DECIPHER commands.
std::vector<std::uint8_t> decipherOnCard(std::shared_ptr<SCardConnection>& connection,
                                         std::uint8_t algorithmReference,
                                         const std::vector<std::uint8_t>& keyReference,
                                         const std::vector<std::uint8_t>& cryptogram);

// Generates a key pair under the key reference and returns the GET DATA answer with its public key.
std::vector<std::uint8_t> generateKeyPairOnCard(std::shared_ptr<SCardConnection>& connection,
                                                std::uint8_t keyReference);

// Verifies one PIN, then resets the retry counter of another (with a new value when one is given).
// Runs inside one card transaction.
void initTokenOnCard(std::shared_ptr<SCardConnection>& connection, SelectState& state,
                     std::uint8_t verifyReference, std::span<const std::uint8_t> verifyPin,
                     std::uint8_t resetReference, bool resetLocal, const std::vector<std::uint8_t>& path,
                     std::optional<std::span<const std::uint8_t>> newPin);

// Replaces a PIN with CHANGE REFERENCE DATA. Runs inside one card transaction.
void changeReferenceData(std::shared_ptr<SCardConnection>& connection, SelectState& state,
                         std::uint8_t reference, bool local, const std::vector<std::uint8_t>& path,
                         std::span<const std::uint8_t> oldPin, std::span<const std::uint8_t> newPin);

// Has the card sign a digest with the key (one reference byte) that the PIN of authentication
// guards; hash and keyType in the module's numbering.
std::vector<std::uint8_t> signOnCard(std::shared_ptr<SCardConnection> connection, SelectState& state,
                                     const std::vector<std::uint8_t>& keyReference,
                                     const AuthenticationParameters& authentication,
                                     const std::vector<std::uint8_t>& data, std::uint32_t hash,
                                     std::uint32_t keyType);
