#pragma once

#include "core/Paths.h"

#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <string>

// Test programs link gtest_main, so the one application object is made on first need. Returns true when
// this call made it. App is QCoreApplication or, where fonts or images need it, QGuiApplication.
template <typename App = QCoreApplication> bool makeTestApplication(const char* name) {
    if (QCoreApplication::instance())
        return false;
    static int argc = 1;
    static std::string programName = name;
    static char* argv[] = {programName.data(), nullptr};
    new App(argc, argv);
    return true;
}

// Keeps the program's data root, XDG data and config folders in a private temporary folder, so no test
// reaches the real home folder. XDG_DATA_HOME is the folder itself or `dataSubfolder` below it.
class PrivateHomeEnvironment : public ::testing::Environment {
public:
    explicit PrivateHomeEnvironment(QString dataSubfolder = QString()) : dataSubfolder(std::move(dataSubfolder)) {}
    void SetUp() override {
        home = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", (home->path() + dataSubfolder).toUtf8());
        qputenv("XDG_CONFIG_HOME", (home->path() + "/config").toUtf8());
        Paths::setDataRootOverride(home->path() + "/Sorvanta");
    }
    void TearDown() override { home.reset(); }

private:
    QString dataSubfolder;
    std::unique_ptr<QTemporaryDir> home;
};
