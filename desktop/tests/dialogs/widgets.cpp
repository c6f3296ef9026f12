#include "support/testenvironment.h"

// The dialog tests show widgets: their application object is a QApplication.
[[maybe_unused]] const bool g_widgets = testenv::requireWidgets();
