#include "core/store/Database.h"

// Lets the sync engine recognise its own uploads when they come back in a download.
std::optional<QByteArray> Database::syncSystemFields(const QString& recordName) {
    return read(std::optional<QByteArray>(), [&]() -> std::optional<QByteArray> {
        SqlStatement select = prepareLocked("SELECT systemFields FROM syncMeta WHERE recordName = ?");
        select.bind(1, recordName);
        if (!select.step() || select.isNull(0))
            return std::nullopt;
        return select.blob(0);
    });
}
