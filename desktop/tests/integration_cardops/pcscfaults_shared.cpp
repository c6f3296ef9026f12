// The PC/SC failures of the card-access integration tests, made on purpose here too.
#include "integration_card/pcscfaults.cpp"
