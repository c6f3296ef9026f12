#pragma once
// The simulated cards of this folder's fixture (cards.txt), reached through the private pcscd
// or through the simulator's HTTP front end in virtual-card mode.

#include "Card/bufferedcard.h"
#include "Card/pcsccontext.h"
#include "support/qtprinters.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace sim {

enum class Mode { Pcsc, Virtual };
enum class Key { Rsa, Ec };

struct Profile {
    int index;
    const char* name;
    bool identityCard;
    const char* label;
    const char* cardOid;
    int generation; // identity cards
    Key auth;
    Key sign;
    std::optional<Key> sign2;
};

// The cards in the order of cards.txt.
const QList<Profile>& profiles();
const Profile& profile(const char* name);

inline const char* kPin1 = "1234";
inline const char* kPin2 = "123456";
inline const char* kPuk = "12345678";

// scripts/card-env.sh with the fixture's folder; its standard output.
QString cardEnv(const QStringList& arguments);
// The card's APDU log (card-env.sh log N) and its reset.
QStringList apduLog(int card);
void resetApduLog(int card);
// The simulator's files: pki/cardN/<name>.der, pki/ca/<name>.der.
QByteArray cardFile(int card, const char* name);
QByteArray caFile(const char* name);

// Virtual-card mode for one card, or PC/SC mode, for the life of the object.
class ModeScope {
public:
    ModeScope(Mode mode, int card);
    ~ModeScope();
};

// One card operation: mode, context, the card connected in its transaction; disconnected at
// the end.
class Session {
public:
    Session(Mode mode, int card);
    ~Session();
    BufferedCard& card() { return *card_; }

private:
    ModeScope mode_;
    PcscContext context_;
    std::unique_ptr<BufferedCard> card_;
};

// Waits (a bounded while) until pcscd reports the card of reader N in or out.
[[nodiscard]] bool waitForCard(int card, bool present);
// Inserts every card and waits until pcscd sees them.
void insertAllCards();

// The PC/SC reader name of card N, from the reader list.
std::wstring readerName(int card);

// Verifies a signature over a hash with openssl against the certificate's public key; the
// ECDSA form r || s is turned into DER first. Empty when verified, otherwise openssl's output.
QString opensslVerify(const QByteArray& certificateDer, const QByteArray& hash, const char* digest,
                      const QByteArray& signature, bool ecdsa, bool pss);

} // namespace sim
