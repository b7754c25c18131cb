/*
 * Builds cloud errors with their log text, finds one item's error inside a partial failure, and
 * sorts error codes into zone-deleted, fatal and transient ones.
 */
#include "services/sync/CloudError.h"

CloudError::CloudError(int c, QString text) : code(c), description(std::move(text)) {
    // The log text names the code so that failures can be told apart in the logs.
    QString line = QStringLiteral("Cloud error %1").arg(code);
    if (!description.isEmpty())
        line += QStringLiteral(": ") + description;
    // Built once here because what() is noexcept and returns a pointer that must outlive the call;
    // code 26 with the text "gone" gives "Cloud error 26: gone".
    whatText = line.toStdString();
}

// The result points into this error's own list, so it must not outlive the error; null means the
// key has no entry.
const CloudError* CloudError::partialFor(const ItemKey& key) const {
    for (const auto& [k, e] : partial) {
        if (k == key)
            return &e;
    }
    return nullptr;
}

CloudError CloudError::partialOf(std::vector<std::pair<ItemKey, CloudError>> errors) {
    CloudError e(partialFailure);
    e.partial = std::move(errors);
    return e;
}

const char* CloudError::what() const noexcept {
    return whatText.empty() ? "Cloud error" : whatText.c_str();
}

namespace SyncCloudErrorPolicy {

const std::set<int>& zoneDeletedCodes() {
    static const std::set<int> codes{CloudError::zoneNotFound, CloudError::userDeletedZone};
    return codes;
}

const std::set<int>& fatalCodes() {
    static const std::set<int> codes{
        CloudError::zoneNotFound,   CloudError::userDeletedZone,    CloudError::networkUnavailable,
        CloudError::networkFailure, CloudError::serviceUnavailable, CloudError::requestRateLimited,
        CloudError::zoneBusy};
    return codes;
}

bool isTransientFatal(const CloudError& error) {
    // Leaves codes 3, 4, 6, 7 and 23.
    return fatalCodes().count(error.code) && !zoneDeletedCodes().count(error.code);
}

bool isTransientFatal(const std::exception_ptr& error) {
    try {
        // Rethrowing a null exception_ptr is undefined behaviour, so null goes straight to false.
        if (error)
            std::rethrow_exception(error);
    } catch (const CloudError& e) {
        return isTransientFatal(e);
    } catch (...) {
    }
    return false;
}

} // namespace SyncCloudErrorPolicy
