#include "AdPairing.h"

#include "Logger.h"

// No service address can be configured yet, so every pairing ends as it does without one.
void RegisterCard(const Bytes&, bool) {
    LogToFile("AdAttributeService", "No AD service address found. Skip smart card to AD pairing.");
}
