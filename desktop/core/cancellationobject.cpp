/*
 * Defines the constructor, which hands the parent to QObject, and destructor.
 */
#include "core/cancellationobject.h"

CancellationObject::CancellationObject(QObject* parent) : QObject(parent) {}

CancellationObject::~CancellationObject() = default;
