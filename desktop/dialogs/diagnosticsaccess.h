#pragma once
// What the diagnostics use of the tray object and of the command interface, as two narrow
// interfaces: the dialogs sit below the tray object, which creates them, so they reach it only
// through what it implements here. The tray object (LumoSmartCard) implements
// TrayServerAccess; the command interface (HttpInterface) implements CardTestEntries
// (server/cardtestentries.h).

#include "server/cardtestentries.h"

#include <QList>
#include <QString>

#include <cstdint>

class TrayServerAccess {
public:
    virtual ~TrayServerAccess() = default;
    // The ports of the local command servers that listen, in the order they started.
    virtual QList<std::uint16_t> commandServerPorts() = 0;
    // The text with "{PORT}" and "%7BPORT%7D" replaced by the first open command port; empty
    // (and an error log line) when no command server listens.
    virtual QString replacePortPlaceholder(const QString& text) = 0;
};
