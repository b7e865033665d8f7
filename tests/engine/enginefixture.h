#pragma once

// A game folder, a container folder and a temporary folder below one test
// folder, packages built from bytes, and an observer that records what a
// run reports.

#include "installer/installengine.h"
#include "packages/yilpackage.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>

namespace enginetest {

// The uninstall script line an install is expected to write, built by hand
// (not by the code under test) so the tests pin its exact form.
inline QString inverse(const QString &name, const QStringList &params, bool blankBeforeClose = false)
{
    QString line = QStringLiteral("      <command");
    for (int i = 0; i < params.size(); ++i)
        line += QStringLiteral(" param%1=\"%2\"").arg(i + 1).arg(params.at(i));
    if (blankBeforeClose)
        line += u' ';
    return line + u'>' + name + QStringLiteral("</command>");
}

struct Command
{
    QString name;
    QStringList params;
};

// kox.xml with a description and the commands; values are written as given,
// so a test that needs an entity writes it.
inline QByteArray manifest(const QList<Command> &commands)
{
    QByteArray xml = "<kox>\r\n<title>Test mod</title><modtype>0</modtype><info>x</info>\r\n";
    for (const Command &command : commands) {
        xml += "<command";
        for (int i = 0; i < command.params.size(); ++i)
            xml += " param" + QByteArray::number(i + 1) + "=\"" + command.params.at(i).toLatin1() + '"';
        xml += ">" + command.name.toLatin1() + "</command>\r\n";
    }
    return xml + "</kox>\r\n";
}

class RecordingObserver : public EngineObserver
{
public:
    QStringList lines;
    QStringList events;
    QList<int> positions;
    int maximum = -1;
    QStringList shownScript;
    std::function<void(const QString &)> onLine;

    QStringList boxes; // "caption|text"

    void messageBox(const QString &caption, const QString &text) override
    {
        boxes.append(caption + u'|' + text);
    }

    void logLine(const QString &line) override
    {
        lines.append(line);
        if (onLine)
            onLine(line);
    }
    void runStarted() override { events.append(QStringLiteral("started")); }
    void progressRange(int max) override { maximum = max; }
    void progressPosition(int position) override { positions.append(position); }
    void fatalRaised() override { events.append(QStringLiteral("fatal")); }
    void scriptShown(const QStringList &script) override
    {
        shownScript = script;
        events.append(QStringLiteral("script"));
    }
    void packagesChanged() override { events.append(QStringLiteral("packages")); }
    void runFinished() override { events.append(QStringLiteral("finished")); }
};

class EngineTest : public ::testing::Test
{
protected:
    testsupport::TempFolder root;
    RecordingObserver observer;
    InstallEngine engine{observer};

    QString game() const { return root.file(QStringLiteral("game")); }
    QString gameFile(const QString &relative) const { return game() + u'/' + relative; }
    QString yilDir() const { return root.file(QStringLiteral("yil")); }
    QString container(const QString &name = QStringLiteral("mod")) const
    {
        return yilDir() + u'/' + name + QStringLiteral(".yil");
    }
    EngineFolders folders() const
    {
        return EngineFolders{game(), yilDir(), root.file(QStringLiteral("tmp")) + u'/'};
    }

    void SetUp() override
    {
        for (const char *folder : {"game", "yil", "tmp", "kox"})
            QDir().mkpath(root.file(QString::fromLatin1(folder)));
    }

    // Writes kox/<name>.kox with kox.xml and the given members.
    QString package(const QList<Command> &commands, QList<testsupport::Member> members = {},
                    const QString &name = QStringLiteral("mod"))
    {
        members.prepend({"KOX.XML", manifest(commands)});
        const QString path = root.file(QStringLiteral("kox/") + name + QStringLiteral(".kox"));
        testsupport::writeFile(path, testsupport::frameMembers(members));
        return path;
    }

    void install(const QList<Command> &commands, const QList<testsupport::Member> &members = {})
    {
        ASSERT_TRUE(engine.installmod(folders(), package(commands, members), QStringLiteral("General")));
    }

    void uninstall()
    {
        observer.lines.clear();
        ASSERT_TRUE(engine.uninstallmod(folders(), container()));
    }

    // The bytes of a container member, or "<absent>".
    QByteArray member(const QString &name) const
    {
        return ContainerReader(container()).read(name).value_or("<absent>");
    }

    // yil.xml as lines without their CR LF.
    QStringList storedScript() const
    {
        QStringList lines =
            QString::fromLatin1(member(QStringLiteral("yil.xml"))).split(QStringLiteral("\r\n"));
        EXPECT_EQ(lines.takeLast(), QString()) << "the last line must end with CR LF";
        return lines;
    }

    // The whole script an install stores, from its inverse lines.
    static QStringList scriptWith(const QStringList &inverseLines)
    {
        return QStringList{QStringLiteral("<uninstallscript>"),
                           QStringLiteral("      <installedas>General</installedas>")} +
               inverseLines + QStringList{QStringLiteral("</uninstallscript>")};
    }

    // The log of an install whose commands wrote `commandLines`.
    static QStringList installLog(const QStringList &commandLines)
    {
        return QStringList{QStringLiteral("Installing..."), QStringLiteral("Checking file flags..."),
                           QStringLiteral("Loading Script..."), QStringLiteral("Processing commands...")} +
               commandLines +
               QStringList{QStringLiteral("Generating Uninstall Info..."), QStringLiteral("All Done")};
    }

    static QStringList uninstallLog(const QStringList &commandLines)
    {
        return QStringList{QStringLiteral("Uninstalling..."), QStringLiteral("Checking file flags..."),
                           QStringLiteral("Loading Script..."), QStringLiteral("Processing commands...")} +
               commandLines + QStringList{QStringLiteral("All Done")};
    }

    // Every file below the game folder with its bytes, for before/after checks.
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> files;
        std::function<void(const QString &)> walk = [&](const QString &dir) {
            const QFileInfoList entries =
                QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
            for (const QFileInfo &entry : entries) {
                const QString relative = QDir(game()).relativeFilePath(entry.filePath());
                if (entry.isDir() && !entry.isSymLink()) {
                    files.insert(relative + u'/', QByteArray());
                    walk(entry.filePath());
                } else {
                    QFile file(entry.filePath());
                    files.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : "<link>");
                }
            }
        };
        walk(game());
        return files;
    }

    // One digest of every name and byte of a snapshot.
    static QByteArray hashOf(const QMap<QString, QByteArray> &files)
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
            hash.addData(it.key().toUtf8() + '\0' + QByteArray::number(it.value().size()) + '\0');
            hash.addData(it.value());
        }
        return hash.result().toHex();
    }

    // One digest of every name and byte below the game folder.
    QByteArray gameHash() const { return hashOf(snapshot()); }
};

} // namespace enginetest
