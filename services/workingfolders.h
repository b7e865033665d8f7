#pragma once

#include <QString>

// The folders the pages work in, fixed at program start: the system's
// temporary folder, the package folder and the container folder, each with
// its trailing separator.
struct WorkingFolders
{
    QString temp;
    QString packages;
    QString containers;

    // The package and container folders below `programFolder`'s mods
    // folder, the temporary folder left to the caller; nothing is created
    // here.
    static WorkingFolders forProgram(const QString &programFolder)
    {
        return {QString(), programFolder + QStringLiteral("/mods/kox/"),
                programFolder + QStringLiteral("/mods/yil/")};
    }
};
