#pragma once

#include <QString>

// Loads the catalogue ":/languages/languages_<code>.qm" into the program's one translator and
// installs it; the code's locale becomes the default locale. A catalogue that does not load
// changes nothing: the language in use stays. True when it was loaded.
bool loadTranslator(const QString& code);
