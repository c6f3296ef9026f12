// The simulated-card helpers of the card-access tests (this folder's cards.txt starts with the
// same profiles in the same order) and the server tests' helpers (test PKI, Python helpers).
#include "integration_card/simulatedcards.cpp"
#include "server/testhelpers.cpp"
