#pragma once

#include <QString>

// What the card operations need of the status observer while a PIN prompt is open: naming the
// reader they depend on. The observer reports card and reader changes through the four
// notifications (signals in the status observer).
class Observer {
public:
    virtual ~Observer() = default;
    // The reader the caller depends on.
    virtual void update(const QString& readerName) { Q_UNUSED(readerName) }
    virtual void cardInserted() = 0;
    virtual void cardRemoved() = 0;
    virtual void readerInserted() = 0;
    virtual void readerRemoved() = 0;
};

// The registered observer, published by the tray object; null until then.
Observer* registeredObserver();
void setRegisteredObserver(Observer* observer);
