#pragma once

#include "platform/winscardw.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QWeakPointer>

#include <cstdint>
#include <string>

class BufferedCard;

// What PC/SC said of each reader when the card buffer last read the card in it: the reader's
// count of card insertions and removals (the high word of its event state) and the card's ATR.
// While both stay the same, the reader holds the card that was read, and a scan need not read
// it again. The states come from one status query for all readers, which connects no card.
//
// A reader that is empty, held exclusively by another program or not listed loses its mark.
// In virtual-card mode nothing is marked: the simulator counts no events.
class ReaderMarks {
public:
    // Takes the readers' present states; marks of readers without a card in them go.
    void observe(SCARDCONTEXT context, const QList<std::wstring>& readers);
    // The card read from the reader while it is still there, else null.
    QSharedPointer<BufferedCard> unchangedCard(const QString& reader) const;
    // The card just read from the reader, under the reader's state of the last observe().
    void mark(const QString& reader, const QSharedPointer<BufferedCard>& card);

private:
    struct State {
        std::uint32_t events = 0;
        QByteArray atr;
        bool operator==(const State& other) const = default;
    };
    struct Mark {
        State state;
        QWeakPointer<BufferedCard> card;
    };

    QHash<QString, State> states_;
    QHash<QString, Mark> marks_;
};
