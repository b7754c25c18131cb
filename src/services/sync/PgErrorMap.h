#pragma once

#include "services/sync/CloudError.h"
#include "services/sync/PgSession.h"

// The cloud error for a failure of the sync server or of the way to it. The description keeps the
// SQLSTATE and the primary message only; rows and parameters never reach it.
namespace PgErrorMap {
CloudError toCloudError(const PgError& error);
}
