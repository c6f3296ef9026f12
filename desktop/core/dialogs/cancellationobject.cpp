/*
 * Passes the parent on to QObject; destruction needs nothing more.
 */
#include "core/dialogs/cancellationobject.h"

CancellationObject::CancellationObject(QObject* parent) : QObject(parent) {}

CancellationObject::~CancellationObject() = default;
