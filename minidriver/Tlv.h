// The small TLV reader of the record layer: one-byte tags, definite lengths up to 82 xx xx.
#pragma once

#include "common/Bytes.h"

// Takes the first TLV off the front of input. False (input unchanged) when it is incomplete.
bool ReadTlv(Bytes& input, BYTE& tag, Bytes& value);

// The occurrence-th (from 1) top-level TLV with the tag; false with an empty value when absent.
bool FindTlv(Bytes input, BYTE tag, Bytes& value, int occurrence);
