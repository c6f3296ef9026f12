#include "attribute.h"

Attribute::~Attribute() = default;
