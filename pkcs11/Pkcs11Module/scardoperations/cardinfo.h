#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/cryptoki.h"
#include "pcsc/scardconnection.h"
#include "scardoperations/selectstate.h"

struct CIAInfo;
class Oid;

// What the card supports of one mechanism: key sizes in bits and the CKF_ flags, in the order of
// their bits.
struct MechanismInfo {
    CK_MECHANISM_TYPE type = 0;
    CK_ULONG minKeySize = 0;
    CK_ULONG maxKeySize = 0;
    bool hw = false;
    bool encrypt = false;
    bool decrypt = false;
    bool digest = false;
    bool sign = false;
    bool signRecover = false;
    bool verify = false;
    bool verifyRecover = false;
    bool generate = false;
    bool generateKeyPair = false;
    bool wrap = false;
    bool unwrap = false;
    bool derive = false;

    bool operator==(const MechanismInfo&) const = default;
};

// The card in a slot: maker and chip product (by card OID), token information and mechanisms.
struct CardInfo {
    std::string manufacturer;
    std::string model;
    std::string label;
    std::string serialNumber; // the token serial number's bytes, one character each
    std::uint32_t version = 1;
    bool tokenInitialized = false;
    std::map<CK_MECHANISM_TYPE, MechanismInfo> mechanisms;
};

// Reads EF.DIR and the token information of the connected card. A card without either file is
// described with defaults (a blank card); other failures propagate.
CardInfo readCardInfo(std::shared_ptr<SCardConnection> connection, SelectState& state);

// The record for a card OID (none: EF.DIR missing) and token information (none: file missing).
CardInfo makeCardInfo(const std::optional<Oid>& cardOid, const CIAInfo* tokenInfo);
