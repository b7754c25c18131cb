/*
 * Turns a PgError into a CloudError in two stages. The kind decides first: trouble on the client's
 * side or on the way to the server gets a fixed code in the switch. An error of kind server goes
 * on to the table, searched by SQLSTATE, then to a test for class 28, and ends as a general
 * rejection if neither fits.
 */
#include "services/sync/PgErrorMap.h"

namespace {

struct Row {
    const char* sqlstate;
    int code;
    double retryAfter; // 0: none
};

// Our own conditions use the class "SV"; the others are PostgreSQL's.
constexpr Row table[] = {
    {"SV021", CloudError::changeTokenExpired, 0},
    {"SV026", CloudError::zoneNotFound, 0},
    {"SV028", CloudError::userDeletedZone, 0},
    {"SV027", CloudError::limitExceeded, 0},
    {"SV012", CloudError::invalidArguments, 0},
    {"SV009", CloudError::notAuthenticated, 0},
    {"55P03", CloudError::zoneBusy, 5}, // lock_timeout: another computer is writing this zone
    {"40001", CloudError::zoneBusy, 5},
    {"40P01", CloudError::zoneBusy, 5},
    {"53300", CloudError::requestRateLimited, 30},
    {"57P01", CloudError::serviceUnavailable, 15},
    {"57P02", CloudError::serviceUnavailable, 15},
    {"57P03", CloudError::serviceUnavailable, 15},
    {"53200", CloudError::serviceUnavailable, 15},
    {"25006", CloudError::serviceUnavailable, 15}, // a read-only standby
    {"57014", CloudError::serviceUnavailable, 15}, // statement_timeout (our own cancel is told apart)
    {"53100", CloudError::quotaExceeded, 0},       // the server's disk is full
    {"42501", CloudError::permissionFailure, 0},
    {"3F000", CloudError::badContainer, 0},
    {"42883", CloudError::badContainer, 0},
    {"42P01", CloudError::badContainer, 0},
};

} // namespace

namespace PgErrorMap {

CloudError toCloudError(const PgError& e) {
    // With a state the description reads like "40001: could not serialize"; without one the
    // message stands alone, with no stray colon before it.
    const QString text = e.sqlstate.isEmpty() ? e.message : QString::fromLatin1(e.sqlstate) + QStringLiteral(": ") + e.message;
    switch (e.kind) {
    case PgError::Kind::cancelled:
        return CloudError(CloudError::operationCancelled, text);
    case PgError::Kind::connectionLost:
        return CloudError(CloudError::networkFailure, QStringLiteral("Connection to the sync server lost: ") + text);
    case PgError::Kind::timedOut:
        // The statement's outcome is unknown, as with a lost connection.
        return CloudError(CloudError::networkFailure, QStringLiteral("The sync server stopped answering: ") + text);
    case PgError::Kind::overLimit:
        return CloudError(CloudError::serverRejectedRequest,
                          QStringLiteral("The sync server sent too much: ") + text);
    case PgError::Kind::unreachable:
        return CloudError(CloudError::networkUnavailable, QStringLiteral("Sync server unreachable: ") + text);
    case PgError::Kind::refused:
    case PgError::Kind::needsPassword:
        return CloudError(CloudError::notAuthenticated,
                          QStringLiteral("The sync server refused the login or its certificate: ") + text);
    // PgConnection::open() uses this kind too, for connect failures it recognises. "too many
    // clients" arrives with state 53300 and so becomes requestRateLimited with a retryAfter of 30.
    case PgError::Kind::server:
        break;
    }
    for (const Row& row : table) {
        if (e.sqlstate == row.sqlstate) {
            CloudError error(row.code, text);
            // A 0 in the row leaves the error's own retryAfter untouched.
            if (row.retryAfter > 0)
                error.retryAfter = row.retryAfter;
            return error;
        }
    }
    // Comes after the table, so an exact row would win over the class. 28000 and 28P01 both end
    // here.
    if (e.sqlstate.startsWith("28")) // invalid authorisation
        return CloudError(CloudError::notAuthenticated, text);
    return CloudError(CloudError::serverRejectedRequest, text);
}

} // namespace PgErrorMap
