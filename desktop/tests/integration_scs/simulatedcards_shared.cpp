// The simulated-card helpers of the card-access integration tests; this folder's cards.txt
// starts with the same profiles in the same order, so their indexes hold here too.
#include "integration_card/simulatedcards.cpp"
