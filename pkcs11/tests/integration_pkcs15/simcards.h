/*
 * Connects tests to simulated cards by profile name and gives them the certificates generated for
 * those cards. A profile's position in PKCS15_PROFILES selects both the reader and the card's
 * directory under CARDSIM_DIR, so the order of that list must match the fixture. Tests derive from
 * SimulatedCards, call connect and check the connection before using it, because a failed connect
 * records a failure but still returns a Card.
 */
#pragma once

// The simulated cards of this test's fixture: reader N holds the N-th profile of PKCS15_PROFILES.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pcsc/scardconnection.h"
#include "pcsc/scardcontext.h"
#include "scardoperations/selectstate.h"

namespace simcards {

inline std::vector<std::string> profiles() {
    const char* list = std::getenv("PKCS15_PROFILES");
    std::vector<std::string> names;
    // An unset variable gives an empty list, so each lookup then yields -1.
    std::stringstream in(list ? list : "");
    for (std::string name; std::getline(in, name, ',');) {
        names.push_back(name);
    }
    return names;
}

// Positions count from 0: with "a,b" the profile "b" is 1. A name listed twice gives its first
// position.
inline int indexOf(const std::string& profile) {
    const auto names = profiles();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == profile) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A connection to the card of the profile, with a fresh selection state.
struct Card {
    std::shared_ptr<SCardContext> context;
    std::shared_ptr<SCardConnection> connection;
    SelectState state;
    int index = -1;
};

inline Card connect(const std::string& profile) {
    Card card;
    card.index = indexOf(profile);
    if (card.index < 0) {
        ADD_FAILURE() << "profile not in the fixture: " << profile;
        return card;
    }
    card.context = makeSCardContext();
    const std::string prefix = "Velmora Sim Reader " + std::to_string(card.index);
    for (const auto& reader : card.context->listReaders()) {
        // The space after the number keeps reader 1 from matching "Velmora Sim Reader 10".
        if (reader == prefix || reader.rfind(prefix + " ", 0) == 0) {
            card.connection = card.context->connect(reader, ConnectionMode::Card);
        }
    }
    if (!card.connection) {
        ADD_FAILURE() << "no reader " << prefix;
    }
    return card;
}

inline std::vector<std::uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, so a comparison with a certificate fails
    // instead of throwing.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The certificate that the fixture generated for the card's key of this role.
inline std::vector<std::uint8_t> generatedCertificate(const Card& card, const std::string& role) {
    const char* dir = std::getenv("CARDSIM_DIR");
    return readFileBytes(std::string(dir ? dir : "") + "/pki/card" + std::to_string(card.index) + "/" + role +
                         ".der");
}

class SimulatedCards : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("PCSCLITE_CSOCK_NAME"), nullptr) << "runs against the fixture's pcscd only";
    }
};

template <typename F>
std::string captureStderr(F&& f) {
    testing::internal::CaptureStderr();
    try {
        f();
    } catch (...) {
        // The capture must end on this path too, since GoogleTest allows only one at a time; the
        // text is dropped.
        testing::internal::GetCapturedStderr();
        throw;
    }
    return testing::internal::GetCapturedStderr();
}

} // namespace simcards
