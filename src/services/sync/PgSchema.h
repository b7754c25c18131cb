#pragma once

#include <QByteArray>
#include <utility>
#include <vector>

class PgConnection;

// The sync server's schema: versioned files shipped with the program (":/sync-server/NNN-*.sql"),
// each bringing the database one version further.
namespace PgSchema {
constexpr int supportedVersion = 1;

// The shipped files, oldest first, with the version each one makes.
std::vector<std::pair<int, QByteArray>> scripts();
// 0 when the schema is not installed.
int installedVersion(PgConnection& connection);
// Runs every file past the installed version, each in its own transaction, holding an advisory lock
// so that two runners never interleave. Needs an administrator's connection to the sync database.
// Returns the version found before. Throws PgError.
int upgrade(PgConnection& admin);

// For a server of one person, whose login owns the sync database: no schema yet, and the login may make one.
bool ownerMayInstall(PgConnection& connection);
// The shipped files rewritten for that case: the login itself owns the schema and is its only user, so the
// group roles an administrator would create are not needed. Empty when a file grants to anyone else.
std::vector<std::pair<int, QByteArray>> singleUserScripts();
// Installs them as the connection's login, as upgrade() does. Throws PgError, or std::runtime_error when a
// file has no single-user form.
void installForOwner(PgConnection& owner);
} // namespace PgSchema
