#pragma once

#include "platform/Workspace.h"

#include <QHash>
#include <QList>

// Records what was opened; the application lists and each call's outcome are set by the test. Files
// the real workspace would refuse to open by default are refused here too.
class FakeWorkspace : public Workspace {
public:
    struct Launch {
        QList<QUrl> urls;
        QString applicationID; // empty: the default handler
        bool operator==(const Launch&) const = default;
    };

    QList<DesktopApplication> applicationsForType(const QString& mimeType) override {
        typesAsked.append(mimeType);
        return ordered(applications.value(mimeType), defaults.value(mimeType));
    }
    QList<DesktopApplication> applicationsForURL(const QUrl& url) override {
        urlsAsked.append(url);
        const QString key = url.toString();
        return ordered(applications.value(key), defaults.value(key));
    }
    Result openWith(const QList<QUrl>& urls, const QString& applicationID) override {
        if (failLaunch)
            return Result::failed;
        launches.append({urls, applicationID});
        return Result::opened;
    }
    Result openWithDefault(const QUrl& url) override {
        if (url.isLocalFile() && runsWhenOpened(url.toLocalFile()))
            return Result::refused;
        if (failLaunch)
            return Result::failed;
        launches.append({{url}, {}});
        return Result::opened;
    }
    using Workspace::reveal;
    Result reveal(const QStringList& paths) override {
        revealed.append(paths);
        return failLaunch ? Result::failed : Result::opened;
    }

    // Keyed by MIME type, or by URL text for applicationsForURL.
    QHash<QString, QList<DesktopApplication>> applications;
    QHash<QString, std::optional<DesktopApplication>> defaults;
    bool failLaunch = false;

    QList<Launch> launches;
    QStringList typesAsked;
    QList<QUrl> urlsAsked;
    QStringList revealed;
};
