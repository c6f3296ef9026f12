#pragma once

#include "pkcs11sessions.h"
#include "pkcs11signing/signstate.h"

// Has the card of the session's slot sign for a signing state (MSE SET and PSO COMPUTE DIGITAL
// SIGNATURE in the card model's form).
SignState::CardSigner cardSignerFor(Session& session);
