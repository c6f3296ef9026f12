/*
 * Keeps two maps by reader name: the states of the latest query and the marks of cards already
 * read. A scan calls observe first, then unchangedCard to skip a reader, and mark after reading a
 * card. mark stores the state from that observe, so a later change shows up as a difference.
 */
#include "Card/readermarks.h"

#include "Card/bufferedcard.h"
#include "Card/pcsc.h"
#include "core/settings.h"

#include <vector>

void ReaderMarks::observe(SCARDCONTEXT context, const QList<std::wstring>& readers) {
    // If the query below is skipped or fails, states_ stays empty and the removal at the end drops
    // all marks.
    states_.clear();
    if (!Settings::instance()->virtualCard() && !readers.isEmpty()) {
        std::vector<winapi::SCARD_READERSTATEW> query(static_cast<std::size_t>(readers.size()));
        for (qsizetype i = 0; i < readers.size(); ++i) {
            query[static_cast<std::size_t>(i)].szReader = readers.at(i).c_str();
            // SCARD_STATE_UNAWARE asks for the present state, whatever it was before.
            query[static_cast<std::size_t>(i)].dwCurrentState = SCARD_STATE_UNAWARE;
        }
        if (PCSC::getStatusChange(context, 0, query.data(), static_cast<DWORD>(query.size())) ==
            SCARD_S_SUCCESS) {
            for (const winapi::SCARD_READERSTATEW& reader : query) {
                const DWORD state = reader.dwEventState;
                const bool usable = (state & SCARD_STATE_PRESENT) != 0 &&
                                    (state & (SCARD_STATE_EXCLUSIVE | SCARD_STATE_MUTE |
                                              SCARD_STATE_UNAVAILABLE | SCARD_STATE_UNKNOWN)) == 0;
                if (usable) {
                    const auto length = static_cast<qsizetype>(qMin<DWORD>(reader.cbAtr, MAX_ATR_SIZE));
                    // An event state of 0x00050022 gives the count 5; the low word 0x0022 holds
                    // the flags, among them SCARD_STATE_PRESENT (0x20).
                    states_.insert(QString::fromStdWString(reader.szReader),
                                   State{static_cast<std::uint32_t>((state >> 16) & 0xFFFF),
                                         QByteArray(reinterpret_cast<const char*>(reader.rgbAtr), length)});
                }
            }
        }
    }
    marks_.removeIf([this](const QHash<QString, Mark>::iterator it) { return !states_.contains(it.key()); });
}

QSharedPointer<BufferedCard> ReaderMarks::unchangedCard(const QString& reader) const {
    const auto mark = marks_.constFind(reader);
    const auto state = states_.constFind(reader);
    if (mark == marks_.cend() || state == states_.cend() || !(mark->state == *state)) {
        return {};
    }
    // The mark does not keep the card alive: the result is null once its last owner has let it go.
    return mark->card.toStrongRef();
}

void ReaderMarks::mark(const QString& reader, const QSharedPointer<BufferedCard>& card) {
    const auto state = states_.constFind(reader);
    if (state == states_.cend() || card == nullptr) {
        marks_.remove(reader);
        return;
    }
    marks_.insert(reader, Mark{*state, card.toWeakRef()});
}
