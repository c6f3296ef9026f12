// The minidriver's own PC/SC objects against the private pcscd of the simulated cards.
#include "PcscReaderContext.h"
#include "PcscCardConnection.h"
#include "common/TextUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// One reader per card of the fixture; card N's certificates lie in pki/cardN.
int FixtureCards() {
    // Counts up from 0 and stops at the first missing folder, so the card folders must be numbered
    // without gaps.
    int cards = 0;
    while (std::filesystem::exists(std::string(std::getenv("CARDSIM_DIR")) + "/pki/card" +
                                   std::to_string(cards))) {
        ++cards;
    }
    return cards;
}

void UseFixturePcscd() {
    ASSERT_NE(std::getenv("PCSCLITE_CSOCK_NAME"), nullptr) << "no simulated card environment";
}

TEST(PcscReaderContextOnPcscd, ListsTheEnvironmentsReaders) {
    UseFixturePcscd();
    PcscReaderContext context;
    ASSERT_EQ(context.Establish(), 0);
    ASSERT_EQ(context.ListReaders(), 0);
    const int cards = FixtureCards();
    // The filter check below uses reader 3, so at least four cards are needed before the list is
    // indexed.
    ASSERT_GT(cards, 3);
    ASSERT_EQ(context.Readers().size(), static_cast<std::size_t>(cards));
    for (int i = 0; i < cards; ++i) {
        const std::string name = WideToUtf8(context.Readers()[i]);
        // Reader i has to stand at position i, as the lookup of Readers()[3] further down depends
        // on this order.
        EXPECT_EQ(name.rfind("Velmora Sim Reader " + std::to_string(i) + " ", 0), 0u) << name;
    }
    // The filter text sits in the middle of the reader name, which shows that GetReaders matches
    // any part of it and not just the start.
    const auto filtered = context.GetReaders(u"Sim Reader 3");
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered[0], context.Readers()[3]);
    // The same words in lower case find nothing: the match is case-sensitive.
    EXPECT_TRUE(context.GetReaders(u"velmora sim").empty());
}

TEST(PcscReaderContextOnPcscd, ConnectsToACardAndDisconnects) {
    UseFixturePcscd();
    PcscReaderContext context;
    ASSERT_EQ(context.Establish(), 0);
    const auto readers = context.GetReaders(u"Velmora Sim Reader 0 ");
    ASSERT_EQ(readers.size(), 1u);
    PcscCardConnection connection;
    connection.SetReaderName(readers[0]);
    ASSERT_EQ(connection.Connect(context.Handle()), 0);
    EXPECT_NE(connection.Handle(), 0);
    EXPECT_TRUE(connection.ActiveProtocol() == SCARD_PROTOCOL_T0 ||
                connection.ActiveProtocol() == SCARD_PROTOCOL_T1);
    EXPECT_EQ(connection.Disconnect(), 0);
    // Disconnecting has to reset the handle as well, so that a closed connection can be told from
    // an open one.
    EXPECT_EQ(connection.Handle(), 0);
}

} // namespace
