#pragma once

#include "services/sync/CloudRecord.h"

#include <QString>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// An error of the cloud, numbered as the platform's record cloud numbers them, so that the sync
// engine's rules read the same on every backend.
class CloudError : public std::exception {
public:
    enum Code : int {
        internalError = 1,
        partialFailure = 2,
        networkUnavailable = 3,
        networkFailure = 4,
        badContainer = 5,
        serviceUnavailable = 6,
        requestRateLimited = 7,
        notAuthenticated = 9,
        permissionFailure = 10,
        unknownItem = 11,
        invalidArguments = 12,
        serverRecordChanged = 14,
        serverRejectedRequest = 15,
        assetFileNotFound = 16,
        incompatibleVersion = 18,
        operationCancelled = 20,
        changeTokenExpired = 21,
        zoneBusy = 23,
        quotaExceeded = 25,
        zoneNotFound = 26,
        limitExceeded = 27,
        userDeletedZone = 28,
        assetNotAvailable = 35,
    };
    using ItemKey = std::variant<CloudRecordId, CloudZoneId>;

    CloudError() = default;
    explicit CloudError(int code, QString description = QString());

    int code = internalError;
    std::optional<double> retryAfter;                    // seconds the server asks the caller to wait
    std::vector<std::pair<ItemKey, CloudError>> partial; // errors by item of a partialFailure
    std::shared_ptr<const CloudRecord> serverRecord;     // serverRecordChanged: the server's head
    std::shared_ptr<const CloudRecord> ancestorRecord;   // ... and the version the save was based on
    std::shared_ptr<const CloudRecord> clientRecord;     // ... and what was sent
    QString description;

    const CloudError* partialFor(const ItemKey& key) const;
    static CloudError partialOf(std::vector<std::pair<ItemKey, CloudError>> errors);

    const char* what() const noexcept override;

private:
    std::string whatText;
};

// Thrown when the caller cancelled before an operation was sent.
class SyncCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "Sync call cancelled"; }
};

// Which cloud errors make the rest of a batch pointless.
namespace SyncCloudErrorPolicy {
const std::set<int>& zoneDeletedCodes(); // 26, 28
const std::set<int>& fatalCodes();       // 26, 28, 3, 4, 6, 7, 23
// A cloud error whose code is fatal but not zone-deleted; false for anything that is not a cloud error.
bool isTransientFatal(const std::exception_ptr& error);
bool isTransientFatal(const CloudError& error);
} // namespace SyncCloudErrorPolicy
