// libFuzzer harness: the document signer's reading of a PDF file (qpdf's parsing and the signer's
// own walk over the catalog, the form, the security store, the page tree and the trailer) from
// arbitrary bytes. Whatever the bytes, the reading ends with a result, and an accepted document
// gives a page and a cross-reference offset inside the file.

#include "fuzzenvironment.h"
#include "signing/documentsigner.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzenv::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("input.pdf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size)) {
        return 0;
    }
    file.close();
    PdfSigningInput input;
    if (DocumentSigner::readDocument(path, input) == DocumentSigner::ReadResult::Ok) {
        if (input.pageReference.isEmpty() || input.inputSize != qint64(size) || input.highestObject < 0) {
            std::abort();
        }
    }
    return 0;
}
