// The command interface tests' helpers (no simulated card is used here) and the server tests'
// helpers (test PKI, Python helpers).
#include "integration_card/simulatedcards.cpp"
#include "integration_command/commandsupport.cpp"
#include "server/testhelpers.cpp"
