#pragma once
// The resident memory of the test process, for tests that bound what an operation holds.

#include <QtGlobal>

namespace testenv {

// The highest resident memory of this process since the last reset, in bytes; -1 when unknown.
qint64 peakResident();
// Starts a new peak at the present resident memory; false when the system refuses.
bool resetPeakResident();

} // namespace testenv
