#include "object.h"

namespace objects {

Object::~Object() = default;

} // namespace objects
