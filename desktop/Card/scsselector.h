#pragma once

#include <QJsonObject>
#include <QStringList>

// The certificate filter of an SCS request ("selector"). An empty list disables its check;
// when keyalgorithms is not empty, strictKeyPolicy decides whether a certificate with another
// key algorithm is dropped (true) or kept (false).
class SCSSelector {
public:
    QStringList issuers;
    QStringList akis;
    QStringList keyusages;
    // Upper-cased on reading: "RSA", "EC".
    QStringList keyalgorithms;
    // A selector without the key keeps certificates of other key algorithms.
    bool strictKeyPolicy = false;

    // Fills the selector from the request's "selector" object. Never throws: a malformed
    // member is logged and gives false; lists read before it stay filled.
    static bool fromJson(SCSSelector& selector, const QJsonObject& object);
};
