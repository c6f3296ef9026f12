/*
 * Checks PIN and PUK operations on simulated cards by the error code, detail and remaining tries
 * they produce. Each operation runs in a session of its own through onCard, which turns an
 * exception into a Result that can be compared as a whole. The card keeps its counters and PINs
 * between sessions, so the steps within a test build on each other and their order must not be
 * changed.
 */
#include "simulatedcards.h"

#include "core/scexception.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <tuple>

namespace {

using sim::Mode;

// An empty code means success. The defaulted comparison covers all three members, so an unexpected
// detail or counter fails a test even when the code is right.
struct Result {
    std::optional<int> code;
    QString detail;
    int triesLeft = 0;
    bool operator==(const Result&) const = default;
};

// Lets GoogleTest print a readable value on a mismatch: failed(1161, "", 2) appears as 1161 ''
// tries 2.
std::ostream& operator<<(std::ostream& out, const Result& r) {
    return out << (r.code ? std::to_string(*r.code) : std::string("ok")) << " '" << r.detail.toStdString()
               << "' tries " << r.triesLeft;
}

Result ok(int tries = 0) {
    return {std::nullopt, QString(), tries};
}
Result failed(int code, const char* detail = "", int tries = 0) {
    return {code, QString::fromLatin1(detail), tries};
}

// One operation on a card in a session of its own, as the card operations run them.
Result onCard(Mode mode, int index, int kind, const std::function<void(BufferedCard&, int&)>& operation) {
    sim::Session session(mode, index);
    BufferedCard& card = session.card();
    // Lives outside the try block because the operation writes triesLeft by reference: a count set
    // before the exception is thrown is kept and returned with the code.
    Result result;
    try {
        card.readCia();
        card.selectApplicationAndKey(kind, 0);
        operation(card, result.triesLeft);
    } catch (const SCException& e) {
        result.code = e.code();
        result.detail = e.detail();
    }
    return result;
}

class PinCodes : public ::testing::TestWithParam<std::tuple<Mode, int, int>> {};

// Walks one PIN from working to blocked and back, and ends with the original PIN in place.
TEST_P(PinCodes, RightWrongBlockedAndWrongLength) {
    const auto [mode, index, kind] = GetParam();
    const QString pin = QString::fromLatin1(kind == 0 ? sim::kPin1 : sim::kPin2);
    // Same length as the right one: cards without padding split old and new PIN by length.
    const QString wrong(pin.size(), QLatin1Char('9'));
    const auto verify = [&](const QString& value) {
        return onCard(mode, index, kind, [&](BufferedCard& c, int& t) { c.verifyPin(value, t, kind); });
    };
    // changePin reports no counter, so the expected results of a change have 0 tries; the count
    // appears only in the status word of the detail.
    const auto change = [&](const QString& from, const QString& to) {
        return onCard(mode, index, kind, [&](BufferedCard& c, int&) { c.changePin(from, to, kind); });
    };
    const auto unblock = [&](const QString& puk, const QString& to) {
        return onCard(mode, index, kind, [&](BufferedCard& c, int& t) { c.unblockPin(puk, to, t, kind); });
    };

    // The counter starts at 3. The wrong PIN leaves 2, the PINs of 2 and 13 digits are refused
    // without costing a try, and the change with a wrong PIN leaves 1 (63c1). The next wrong PIN
    // blocks it, after which the right one fails too, with 6983 on a change.
    EXPECT_EQ(verify(pin), ok());
    EXPECT_EQ(verify(wrong), failed(1161, "", 2));
    EXPECT_EQ(verify("12"), failed(1160));
    EXPECT_EQ(verify("1234567890123"), failed(1160));
    EXPECT_EQ(change(wrong, "4321"), failed(1153, "63c1(0)"));
    EXPECT_EQ(change(pin, "12"), failed(1160));
    EXPECT_EQ(verify(wrong), failed(1162));
    EXPECT_EQ(verify(pin), failed(1162));
    EXPECT_EQ(change(pin, "4321"), failed(1153, "6983(0)"));

    // A wrong PUK costs one of its own tries and leaves 4, whereas a PUK of the wrong length has a
    // code of its own. The right PUK sets 4321 as the PIN, which the later change turns back into
    // the original.
    EXPECT_EQ(unblock("87654321", "4321"), failed(1170, "", 4));
    EXPECT_EQ(unblock("123", "4321"), failed(1171));
    EXPECT_EQ(unblock(sim::kPuk, "4321"), ok());
    EXPECT_EQ(verify("4321"), ok());
    EXPECT_EQ(unblock(sim::kPuk, "12"), failed(1160));
    EXPECT_EQ(change("4321", pin), ok());
    EXPECT_EQ(verify(pin), ok());
    if (mode == Mode::Pcsc) {
        // The verification above ended with its operation (the simulator's HTTP front end has
        // no reset).
        EXPECT_EQ(onCard(mode, index, kind, [&](BufferedCard& c, int& t) { t = c.pinTriesLeft(kind); }),
                  ok(3));
    }
}

// Both kinds are covered in both modes, and the four cases use four different cards, so none
// starts from counters that another has changed.
INSTANTIATE_TEST_SUITE_P(
    Cards, PinCodes,
    ::testing::Values(std::make_tuple(Mode::Pcsc, 0, 0), std::make_tuple(Mode::Pcsc, 2, 1),
                      std::make_tuple(Mode::Virtual, 1, 1), std::make_tuple(Mode::Virtual, 3, 0)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == Mode::Pcsc ? "Pcsc_" : "Virtual_") +
               QString::fromLatin1(sim::profiles().at(std::get<1>(info.param)).name)
                   .replace('-', '_')
                   .toStdString() +
               "_kind" + std::to_string(std::get<2>(info.param));
    });

TEST(PukLocked, LastWrongPukLocksIt) {
    const int index = sim::profile("pro-rsa3072").index;
    std::optional<int> previous;
    Result last;
    // The starting count is not assumed: each failure must leave one try fewer than the one
    // before. From 5 tries, four attempts give 1170 with 4, 3, 2 and 1 left and the fifth gives
    // 1172, within the limit of six.
    for (int attempt = 0; attempt < 6; ++attempt) {
        last = onCard(Mode::Pcsc, index, 0,
                      [](BufferedCard& c, int& t) { c.unblockPin(u"87654321", u"4321", t, 0); });
        if (last.code == 1172) {
            break;
        }
        ASSERT_EQ(last.code, 1170);
        if (previous) {
            EXPECT_EQ(last.triesLeft, *previous - 1);
        }
        previous = last.triesLeft;
    }
    EXPECT_EQ(last, failed(1172));
    // Once locked, even the right PUK gets the same code.
    EXPECT_EQ(
        onCard(Mode::Pcsc, index, 0,
               [](BufferedCard& c, int& t) { c.unblockPin(QString::fromLatin1(sim::kPuk), u"4321", t, 0); }),
        failed(1172));
    // The PINs themselves still work.
    EXPECT_EQ(onCard(Mode::Pcsc, index, 0,
                     [](BufferedCard& c, int& t) { c.verifyPin(QString::fromLatin1(sim::kPin1), t, 0); }),
              ok());
}

// The query answers -1 while the PIN is verified and the number of tries otherwise. The same query
// in a new session must therefore give 3 again.
TEST(PinReset, VerifiedPinEndsWithTheOperation) {
    const int index = sim::profile("org-ec").index;
    EXPECT_EQ(onCard(Mode::Pcsc, index, 0,
                     [](BufferedCard& c, int& t) {
                         c.verifyPin(QString::fromLatin1(sim::kPin1), t, 0);
                         t = c.pinTriesLeft(0);
                     }),
              ok(-1))
        << "verified within the operation";
    EXPECT_EQ(onCard(Mode::Pcsc, index, 0, [](BufferedCard& c, int& t) { t = c.pinTriesLeft(0); }), ok(3))
        << "no longer verified in the next one";
    // Only the tries query: the card is left as it is.
    EXPECT_EQ(onCard(Mode::Pcsc, index, 0, [](BufferedCard& c, int& t) { t = c.pinTriesLeft(0); }), ok(3));
}

} // namespace
