// What this folder shares with the command and SCS tests: the command interface environment (no
// simulated card is used here), the server tests' helpers and the SCS tests' local CA.
#include "integration_card/simulatedcards.cpp"
#include "integration_command/commandsupport.cpp"
#include "integration_scs/scsfixture.cpp"
#include "server/testhelpers.cpp"
