#pragma once

#include <QObject>

// Closes an open PIN or choice dialog from outside (for instance when the card is removed):
// the dialog runners connect cancel() to the dialog's reject.
class CancellationObject : public QObject {
    Q_OBJECT

public:
    explicit CancellationObject(QObject* parent = nullptr);
    ~CancellationObject() override;

signals:
    void cancel();
};
