// The local peers and checks of the unit tests of document signing, shared with this program.
#include "signing/signingpeers.cpp"
