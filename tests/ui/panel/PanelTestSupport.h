#pragma once

#include "../UiTestSupport.h"

#include "core/Clock.h"
#include "core/Scheduler.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "model/AppModel.h"
#include "model/SnapshotWorker.h"

#include <QTemporaryDir>
#include <functional>
#include <memory>

// An application model over a temporary store that never refreshes by itself, so a test decides
// exactly which clips the panel shows.
struct PanelModelFixture {
    // `adjust` may add neighbours (an editor, a panel) before the model is made.
    explicit PanelModelFixture(const std::function<void(AppModel::Services&)>& adjust = {}) {
        uiTestApplication();
        AppModel::Services services;
        services.defaults = &defaults;
        services.clock = &Clock::system();
        services.scheduler = &scheduler;
        services.worker = &SnapshotWorker::pooled();
        services.snapshotMode = true;
        if (adjust)
            adjust(services);
        model = std::make_unique<AppModel>(store, services);
    }

    static QList<ClipItem> textClips(int count) {
        QList<ClipItem> clips;
        clips.reserve(count);
        for (int i = 0; i < count; ++i) {
            ClipItem c;
            c.id = count - i;
            c.text = QStringLiteral("clip %1").arg(c.id);
            c.fingerprint = QStringLiteral("f%1").arg(c.id);
            c.uuid = QStringLiteral("u%1").arg(c.id);
            clips.append(c);
        }
        return clips;
    }

    QTemporaryDir home;
    Database store{home.path() + QStringLiteral("/store")};
    UserDefaults defaults{home.path() + QStringLiteral("/settings.json")};
    TimerScheduler scheduler;
    std::unique_ptr<AppModel> model;
};
