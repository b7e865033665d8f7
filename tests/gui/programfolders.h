#pragma once

// The folders a main window needs in a test: its own settings file, a
// program folder with mods/kox and mods/yil, and a game folder holding
// gta-vc.exe. SetUp stores the game folder as "GTA Path" unless the test
// wants the first-start flow.

#include "platform/core/settingsstore.h"
#include "testsupport.h"

#include <QDir>
#include <gtest/gtest.h>

class ProgramFolders : public ::testing::Test
{
protected:
    explicit ProgramFolders(bool storeGamePath = true) : m_storeGamePath(storeGamePath) {}

    void SetUp() override
    {
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        QDir().mkpath(program.file(QStringLiteral("mods/kox")));
        QDir().mkpath(program.file(QStringLiteral("mods/yil")));
        testsupport::writeFile(game.file(QStringLiteral("gta-vc.exe")), "MZ");
        if (m_storeGamePath)
            SettingsStore(true).writeString(QStringLiteral("GTA Path"), game.path());
    }

    testsupport::TempFolder config, program, game;

private:
    bool m_storeGamePath;
};
