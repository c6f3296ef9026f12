#include "app/myapp.h"
#include "support/testenvironment.h"

#include <memory>

// The tray object, its prompts and the start-up's boxes need a QApplication: the program's own,
// whose file-open events the tests send.
[[maybe_unused]] const bool g_widgets =
    testenv::requireApplication([](int& argc, char** argv) -> std::unique_ptr<QApplication> {
        return std::make_unique<MyApp>(argc, argv);
    });
