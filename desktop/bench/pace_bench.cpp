// PACE cost: one key agreement of the desktop's PaceSession against one of OpenPACE's terminal
// side, both with the same simulated card in this process (whose card side is OpenPACE), for
// each form. Reports the medians and their ratio; not a test.
#include "Card/pacesession.h"

#include "card.h"
#include "pace_terminal.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// profileName must be one that findProfile knows, as the result is used directly. The profile is
// copied into the card and the material is moved, so the card does not depend on this function's
// locals.
std::unique_ptr<cardsim::Card> makeCard(const char* profileName) {
    const cardsim::Profile* p = cardsim::findProfile(profileName);
    cardsim::CardMaterial m;
    for (const auto& keyDef : p->keys) {
        // The keys play no part in PACE: one small EC key for every role.
        m.keys.push_back({keyDef.role, cardsim::CardKey::generateEc("P-256"), cardsim::Bytes(64, 0x30)});
    }
    m.rootCa = m.intermediateCa = m.secondRootCa = m.secondIntermediateCa = cardsim::ascii("ca");
    m.serialNumber = "9990003000";
    return std::make_unique<cardsim::Card>(*p, std::move(m));
}

// v must not be empty; main ensures it by recording at least one round. Thirty values give the one
// at index 15, the upper middle.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Times everything inside run, including the construction of the session or terminal. A failure
// ends the program, so no failed agreement reaches a median.
double timeOnce(const std::function<bool()>& run) {
    const auto start = Clock::now();
    if (!run()) {
        std::fprintf(stderr, "PACE failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // No argument means 30 runs. Text that is not a number becomes 0 and is raised to 1, which
    // keeps median() from getting an empty vector.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    struct Form {
        const char* name;
        const char* profile;
        cardsim::PaceForm form;
    };
    // The form is passed only to OpenPACE's terminal. PaceSession gets just the PIN and the card's
    // answers, so each profile has to go with the form beside it.
    const Form forms[] = {{"A (P-256, PIN as it is)", "nfc-org-idme", cardsim::PaceForm::A},
                          {"B (brainpoolP384r1, padded PIN)", "nfc-fineid-id-atr5", cardsim::PaceForm::B}};
    std::printf("PACE cost, median of %d runs each, the same simulated card in-process\n", runs);
    for (const Form& f : forms) {
        auto card = makeCard(f.profile);
        auto transmit = [&card](const cardsim::Bytes& c) { return card->transmit(c); };
        // Adapts the card to PaceSession's callback: the last two bytes of the answer are the
        // status word, the rest is the response. An answer of just 90 00 gives an empty response
        // with sw1 0x90 and sw2 0x00. The call is in-process, so it reports no transport error.
        PaceSession::Exchange exchange = [&card](const QByteArray& command, QByteArray& response,
                                                 std::uint8_t& sw1, std::uint8_t& sw2, LONG& pcscError) {
            const cardsim::Bytes answer = card->transmit(cardsim::Bytes(command.begin(), command.end()));
            pcscError = 0;
            sw1 = answer[answer.size() - 2];
            sw2 = answer.back();
            response = QByteArray(reinterpret_cast<const char*>(answer.data()),
                                  static_cast<qsizetype>(answer.size() - 2));
            return true;
        };
        std::vector<double> ours;
        std::vector<double> peer;
        for (int i = 0; i < runs + 1; ++i) { // the first round warms up and is not counted
            // Each side starts from a freshly reset card, so neither gains from the state the
            // other left behind. The reset is outside the timed part.
            card->reset();
            const double a = timeOnce([&] {
                PaceSession session(QStringLiteral("1234"));
                return session.establish(exchange);
            });
            card->reset();
            const double b = timeOnce([&] {
                cardsim::PaceTerminal terminal;
                return terminal.establish(transmit, f.form, cardsim::ascii("1234")) == 0x9000;
            });
            // With 30 runs the loop goes round 31 times and keeps 30 values for each side.
            if (i > 0) {
                ours.push_back(a);
                peer.push_back(b);
            }
        }
        const double mo = median(ours);
        const double mp = median(peer);
        // A ratio above 1 means that PaceSession took longer than OpenPACE's terminal.
        std::printf("form %-32s ours %8.3f ms  OpenPACE %8.3f ms  ratio ours/OpenPACE %.2f\n", f.name, mo, mp,
                    mo / mp);
    }
    return 0;
}
