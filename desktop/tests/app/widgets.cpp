#include "support/testenvironment.h"

// The tray object, its prompts and the start-up's boxes need a QApplication.
[[maybe_unused]] const bool g_widgets = testenv::requireWidgets();
