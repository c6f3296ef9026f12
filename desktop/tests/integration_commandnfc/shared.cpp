// The helpers of the command interface tests, over this folder's contactless card.
#include "integration_card/simulatedcards.cpp"
#include "integration_command/commandsupport.cpp"
#include "server/testhelpers.cpp"
