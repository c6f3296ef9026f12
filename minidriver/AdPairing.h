// Pairing of an acquired card with the Active Directory services the machine names.
#pragma once

#include "Bytes.h"

// Synchronous; its outcome never changes the acquisition's result.
void RegisterCard(const Bytes& certificate, bool verbose);
