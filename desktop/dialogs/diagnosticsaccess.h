#pragma once
// What the diagnostics use of the tray object and of the command interface, as two narrow
// interfaces: the dialogs sit below the tray object, which creates them, so they reach it only
// through what it implements here. The tray object (LumoSmartCard) implements
// TrayServerAccess; the command interface (HttpInterface) implements CardTestEntries, whose
// functions it already has under these names.

#include <QList>
#include <QString>

#include <cstdint>

class DriverMessage;

class TrayServerAccess {
public:
    virtual ~TrayServerAccess() = default;
    // The ports of the local command servers that listen, in the order they started.
    virtual QList<std::uint16_t> commandServerPorts() = 0;
    // The text with "{PORT}" and "%7BPORT%7D" replaced by the first open command port; empty
    // (and an error log line) when no command server listens.
    virtual QString replacePortPlaceholder(const QString& text) = 0;
};

class CardTestEntries {
public:
    virtual ~CardTestEntries() = default;
    // Sign the text with the holder's authentication (login) or signing certificate; the
    // hash algorithm in the numbering of QCryptographicHash. The caller owns the result.
    virtual DriverMessage* signForLoginTest(const QString& registerNumber, const QString& text,
                                            int hashAlgorithm) = 0;
    virtual DriverMessage* signForSignatureTest(const QString& registerNumber, const QString& text,
                                                int hashAlgorithm) = 0;
};
