/*
 * Checks that each language's catalogue supplies the card operation texts and that the cardops
 * helpers build messages from them. Every case loads one catalogue, installs it for the
 * application, compares the results and removes it again, since translators are application-wide
 * state.
 */
#include "Card/cardoperationtexts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>

namespace {

struct CatalogueCase {
    const char* language;
    const char* wrongPin;
    const char* attempts;
    const char* locked;
};

std::ostream& operator<<(std::ostream& out, const CatalogueCase& c) {
    return out << c.language;
}

class CardTexts : public ::testing::TestWithParam<CatalogueCase> {};

TEST_P(CardTexts, CatalogueCarriesTheCardOperationTexts) {
    const CatalogueCase& c = GetParam();
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(":/languages/languages_%1.qm").arg(c.language)));
    QCoreApplication::installTranslator(&translator);
    // The count goes on a second line: 2 gives the text, a line break, the attempts label and
    // "2!". A count of 0 adds nothing, not even the line break.
    EXPECT_EQ(cardops::withAttempts(cardops::text("Wrong PIN code!"), 2),
              QString::fromUtf8(c.wrongPin) + "\n" + QString::fromUtf8(c.attempts) + "2!");
    EXPECT_EQ(cardops::withAttempts(cardops::text("Wrong PIN code!"), 0), QString::fromUtf8(c.wrongPin));
    EXPECT_EQ(cardops::text("PIN code is locked!\nOpen it with PUK from the context menu."),
              QString::fromUtf8(c.locked));
    EXPECT_EQ(cardops::lengthRange(4, 0), QString());
    // The next language must not find this one still installed.
    QCoreApplication::removeTranslator(&translator);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, CardTexts,
    ::testing::Values(CatalogueCase{"en", "Wrong PIN code!", "Attempts remaining: ",
                                    "PIN code is locked!\nOpen it with PUK from the context menu."},
                      CatalogueCase{"fi", "Väärä PIN-koodi!", "Yrityksiä jäljellä: ",
                                    "PIN-koodi on lukittu!\nAvaa se PUK-koodilla valikosta."},
                      CatalogueCase{"sv", "Fel PIN-kod!", "Försök kvar: ",
                                    "PIN-koden är spärrad!\nHäv spärren med PUK-koden i menyn."}));

} // namespace
