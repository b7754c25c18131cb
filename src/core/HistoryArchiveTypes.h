/*
 * Gives every archive error here one exception type, whose case picks a fixed English message, and
 * keeps the table and column names as data, with required tables apart from optional ones.
 */
#pragma once

#include <QString>
#include <stdexcept>
#include <utility>
#include <vector>

namespace HistoryArchive {

class Failure : public std::runtime_error {
public:
    enum class Case { invalidArchive, invalidDestination, missingAttachment };

    // The base class takes its text before `which` is set, so describe has to be static and work
    // from its argument alone.
    explicit Failure(Case c) : std::runtime_error(describe(c)), which(c) {}
    Case kind() const { return which; }

private:
    static const char* describe(Case c) {
        switch (c) {
        case Case::invalidArchive:
            return "The history archive is not valid";
        case Case::invalidDestination:
            return "The archive destination is not valid";
        case Case::missingAttachment:
            return "A file of the history archive is missing";
        }
        // Reached only by a value outside the enumeration; without a default branch, compilers can
        // warn when a new case has no message.
        return "";
    }
    Case which;
};

// (table, comma-separated columns) that a history snapshot copies and an import requires, in this order.
inline const std::vector<std::pair<QString, QString>> tables = {
    {QStringLiteral("pinboard"), QStringLiteral("id,name,position,colorIndex,uuid")},
    {QStringLiteral("clip"), QStringLiteral("id,kind,text,blobPath,sourceBundleID,sourceAppName,createdAt,pinboardID,"
                                            "fingerprint,meta,title,uuid,pinboardUUID,origin,pinOrder")},
    {QStringLiteral("upload"), QStringLiteral("id,fingerprint,target,objectKey,publicURL,byteSize,createdAt,state")},
};

// Tables a snapshot writes and an import takes when present.
inline const std::vector<std::pair<QString, QString>> optionalTables = {
    {QStringLiteral("clipConcealed"), QStringLiteral("clipID")},
};

} // namespace HistoryArchive
