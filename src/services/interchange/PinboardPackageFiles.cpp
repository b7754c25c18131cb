#include "services/interchange/PinboardPackageFiles.h"

#include "core/Diagnostics.h"
#include "services/interchange/PinboardPackage.h"

QByteArray InterchangePackageFiles::exportPackage(const Pinboard& pinboard, Database& database) {
    return PinboardPackage::exportPackage(pinboard, database);
}

Pinboard InterchangePackageFiles::importFile(const QString& path, Database& database) {
    try {
        return PinboardPackage::importPackage(PinboardPackage::readFile(path), database);
    } catch (const std::exception& error) {
        // The person sees one fixed message; the reason is kept for the diagnostics report.
        Diagnostics::log(QStringLiteral("Pinboard package not imported: ") + QString::fromUtf8(error.what()));
        throw;
    }
}
