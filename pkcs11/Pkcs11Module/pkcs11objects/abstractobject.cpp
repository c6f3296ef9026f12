#include "abstractobject.h"

AbstractObject::~AbstractObject() = default;
