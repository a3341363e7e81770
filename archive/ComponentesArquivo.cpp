/*
 * Creates the two unzip components and the zip component with their option sets, then hands all
 * three to janela as Qt children. Each is held by a unique_ptr until the last one has been
 * constructed. If a later constructor throws, the earlier ones are destroyed and none is left
 * attached to the window.
 */
#include "archive/ComponentesArquivo.h"

#include <memory>

namespace zelt {

ComponentesArquivo criaComponentesArquivo(QObject* janela, TZipService tsqZip1Service,
                                          const QString& pastaPrograma) {
    // Until all three exist they are ours: a failure destroys the ones made,
    // which releases their references.
    auto unzip1 = std::make_unique<TtsqUnZip>(nullptr, pastaPrograma);
    unzip1->UnZipOptions().UnzipFlagOptions = TUnzipFlagOptions{ufoOverwriteFiles};
    unzip1->UnZipOptions().Privilege = 0;
    auto unzip2 = std::make_unique<TtsqUnZip>(nullptr, pastaPrograma);
    unzip2->UnZipOptions().UnzipFlagOptions = TUnzipFlagOptions{};
    unzip2->UnZipOptions().Privilege = 0;
    auto zip1 = std::make_unique<TtsqZip>(nullptr, pastaPrograma);
    zip1->ZipOptions().ZipFlagOptions = TZipFlagOptions{zfoExcludeExtraAttributes};
    zip1->OnService = std::move(tsqZip1Service);

    ComponentesArquivo c;
    // Ownership moves out of the unique_ptrs only after all three constructors have succeeded.
    c.tsqUnZip1 = unzip1.release();
    c.tsqUnZip2 = unzip2.release();
    c.tsqZip1 = zip1.release();
    // From here janela deletes them with itself.
    c.tsqUnZip1->setParent(janela);
    c.tsqUnZip2->setParent(janela);
    c.tsqZip1->setParent(janela);
    c.tsqUnZip1->setObjectName(QStringLiteral("tsqUnZip1"));
    c.tsqUnZip2->setObjectName(QStringLiteral("tsqUnZip2"));
    c.tsqZip1->setObjectName(QStringLiteral("tsqZip1"));
    return c;
}

}  // namespace zelt
