// File copies of an install reach the game folder in groups, after their
// backups and inverse lines: whatever follows a copy (a copy onto the same
// file in another case, a move, a folder delete, a line edit) still finds the
// folder as if every copy before it had been made at once, and the uninstall
// gives the folder back.
#include "enginefixture.h"
#include "installer/journal.h"

#include <QMap>

namespace {

using enginetest::Command;
using testsupport::Member;

struct GroupCase
{
    // This is the description PrintTo shows; the generated test names use the case index instead.
    const char *name;
    QMap<QString, QByteArray> before; // game files, relative
    QList<Command> commands;
    QList<Member> members;
    QMap<QString, QByteArray> after; // the files the install must leave
};

// Lets googletest print a case by its description instead of dumping every map and member.
void PrintTo(const GroupCase &c, std::ostream *out)
{
    *out << c.name;
}

// Builds a FILE_COPY of a package member into a game folder given with a trailing backslash.
Command copy(const char *member, const char *folder)
{
    return {QStringLiteral("FILE_COPY"), {QString::fromLatin1(member), QString::fromLatin1(folder)}};
}

GroupCase manyOverExisting()
{
    // Each of the 150 target files exists beforehand with old content. The members are named in
    // upper case, and their third field alternates between true and false.
    GroupCase c{"150 copies over existing files, more than one group", {}, {}, {}, {}};
    for (int i = 0; i < 150; ++i) {
        const QString name = QStringLiteral("f%1.dat").arg(i);
        c.before.insert(QStringLiteral("data/") + name, "old " + QByteArray::number(i));
        c.commands.append({QStringLiteral("FILE_COPY"), {name, QStringLiteral("\\data\\")}});
        c.members.append({name.toUpper().toLatin1(), "new " + QByteArray::number(i), i % 2 == 0});
        c.after.insert(QStringLiteral("data/") + name, "new " + QByteArray::number(i));
    }
    return c;
}

class CopyGroups : public enginetest::EngineTest, public ::testing::WithParamInterface<GroupCase>
{
protected:
    // Only the files, as the cases give them.
    QMap<QString, QByteArray> files() const
    {
        QMap<QString, QByteArray> only;
        const QMap<QString, QByteArray> all = snapshot();
        // Snapshot keys that end in / are folders. Dropping them lets a case list only files.
        for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
            if (!it.key().endsWith(u'/'))
                only.insert(it.key(), it.value());
        }
        return only;
    }
};

TEST_P(CopyGroups, EachCommandSeesTheCopiesBeforeItAndTheUninstallRestores)
{
    const GroupCase c = GetParam();
    for (auto it = c.before.constBegin(); it != c.before.constEnd(); ++it)
        testsupport::writeFile(gameFile(it.key()), it.value());
    // This hash of the whole game folder before the install is what the uninstall must reproduce
    // exactly.
    const QByteArray original = gameHash();

    install(c.commands, c.members);
    const QString log = observer.lines.join(u'\n');
    // An ERROR or FATAL would mean that some command did not find the folder as the copies before
    // it had left it.
    EXPECT_FALSE(log.contains(QStringLiteral("ERROR"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("FATAL"))) << log.toStdString();
    EXPECT_EQ(files(), c.after);
    // No install journal may remain once the install has finished.
    EXPECT_FALSE(QFile::exists(InstallJournal::pathFor(container())));

    uninstall();
    EXPECT_FALSE(observer.lines.join(u'\n').contains(QStringLiteral("ERROR")))
        << observer.lines.join(u'\n').toStdString();
    EXPECT_EQ(gameHash(), original);
    EXPECT_FALSE(QFile::exists(container()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyGroups,
    ::testing::Values(
        manyOverExisting(),
        GroupCase{"one file copied twice, the second time named in another case",
                  {{"data/a.txt", "original"}},
                  {copy("a.txt", "\\data\\"), copy("A.txt", "\\DATA\\")},
                  {{"A.TXT", "first"}},
                  {{"data/A.txt", "first"}}},
        GroupCase{"a new file copied twice",
                  {{"data/keep.txt", "keep"}},
                  {copy("one.txt", "\\data\\"), copy("two.txt", "\\data\\"), copy("ONE.TXT", "\\data\\")},
                  {{"ONE.TXT", "one"}, {"TWO.TXT", "two"}},
                  {{"data/keep.txt", "keep"}, {"data/ONE.TXT", "one"}, {"data/two.txt", "two"}}},
        GroupCase{"a copy moved by the next command",
                  {{"data/keep.txt", "keep"}},
                  {copy("new.txt", "\\data\\"),
                   {QStringLiteral("FILE_MOVE"),
                    {QStringLiteral("\\data\\new.txt"), QStringLiteral("\\moved.txt")}}},
                  {{"NEW.TXT", "new"}},
                  {{"data/keep.txt", "keep"}, {"moved.txt", "new"}}},
        GroupCase{"copies into a folder that is deleted next",
                  {{"sub/old.txt", "old"}, {"top.txt", "top"}},
                  {copy("old.txt", "\\sub\\"),
                   copy("x.txt", "\\sub\\"),
                   {QStringLiteral("FOLDER_DELETE"), {QStringLiteral("\\sub")}},
                   copy("top.txt", "\\")},
                  {{"OLD.TXT", "replaced"}, {"X.TXT", "x"}, {"TOP.TXT", "new top"}},
                  {{"top.txt", "new top"}}},
        GroupCase{"a copy edited by a line command",
                  {{"data/cfg.txt", "a\r\nb\r\n"}},
                  {copy("cfg.txt", "\\data\\"),
                   {QStringLiteral("CONFIG_REPLACELINE"),
                    {QStringLiteral("\\data\\cfg.txt"), QStringLiteral("y"), QStringLiteral("z")}}},
                  {{"CFG.TXT", "x\r\ny\r\n"}},
                  {{"data/cfg.txt", "x\r\nz\r\n"}}}),
    [](const ::testing::TestParamInfo<GroupCase> &info) { return "case" + std::to_string(info.index); });

} // namespace
