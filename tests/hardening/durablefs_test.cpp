// The power-cut model of tests/support/durablefs.h: what it keeps of names
// and bytes that were or were not synced, and its check that the recorder
// saw every call that changed the disk.

#include "durablefs.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

using durablefs::DurableModel;
using durablefs::Recorder;
using durablefs::Tree;

namespace {

// Plain calls below one test folder, as the engine makes them.
class Disk
{
public:
    explicit Disk(QString base) : m_base(std::move(base)) {}

    // Joins the base folder and the relative path with a slash and encodes the result with
    // QFile::encodeName, so the bytes suit the plain POSIX calls below.
    QByteArray path(const QString &relative) const { return QFile::encodeName(m_base + u'/' + relative); }

    // Creates or truncates, writes, closes; syncs nothing.
    void write(const QString &relative, const QByteArray &bytes, int extraFlags = O_TRUNC) const
    {
        // extraFlags replaces O_TRUNC rather than adding to it. O_APPEND after "one" therefore
        // leaves "onetwo", and O_DSYNC writes from offset 0 over the old bytes, so "D" over
        // "unsynced" leaves "Dnsynced" on disk.
        const int fd = ::open(path(relative).constData(), O_WRONLY | O_CREAT | extraFlags, 0644);
        // A failed ASSERT in a void helper returns only from the helper. The calling test goes on
        // and its later checks report the damage.
        ASSERT_GE(fd, 0) << relative.toStdString();
        // write returns ssize_t and is compared with the array's size. A short write fails the
        // assertion just as an error would.
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
    }
    void sync(const QString &relative) const
    {
        // Opening read-only is enough for fsync, and the same call works on a folder such as
        // "game", whose fsync makes its names durable rather than any file's bytes.
        const int fd = ::open(path(relative).constData(), O_RDONLY);
        ASSERT_GE(fd, 0) << relative.toStdString();
        ASSERT_EQ(::fsync(fd), 0);
        ::close(fd);
    }
    void rename(const QString &from, const QString &to) const
    {
        // rename replaces an existing target, which is how the overwrite cases swap cfg.tmp over
        // cfg in one step.
        ASSERT_EQ(::rename(path(from).constData(), path(to).constData()), 0);
    }
    void unlink(const QString &relative) const { ASSERT_EQ(::unlink(path(relative).constData()), 0); }
    void mkdir(const QString &relative) const { ASSERT_EQ(::mkdir(path(relative).constData(), 0755), 0); }

private:
    QString m_base;
};

// A tree as path -> bytes, with "<folder>" for a folder.
QMap<QString, QByteArray> contents(const Tree &tree)
{
    // Folders become the "<folder>" marker, so one QMap compares the shape and the bytes of a tree
    // together. QMap's sorted keys make the comparison independent of the order of the Tree.
    QMap<QString, QByteArray> result;
    for (const auto &[path, entry] : tree)
        result.insert(path,
                      entry.kind == durablefs::Entry::Kind::Folder ? QByteArray("<folder>") : entry.bytes);
    return result;
}

// One table row: the files before recording, the calls made while recording, and the tree the
// model must keep at its last cut.
struct ModelCase
{
    const char *name;
    QMap<QString, QByteArray> before; // files below "game", made before recording
    std::function<void(const Disk &)> act;
    // Paths are relative to "game". The test adds the "game/" prefix and the "game" folder itself.
    QMap<QString, QByteArray> durable; // what the last cut point keeps
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const ModelCase &item, std::ostream *out)
{
    *out << item.name;
}

// Must equal the literal that contents() writes for folders, or every expected tree with a folder
// would differ.
const QByteArray kFolder = "<folder>";

class DurableModelCase : public ::testing::TestWithParam<ModelCase>
{
protected:
    testsupport::TempFolder base;
    // Declared after base, so it is built from an existing folder path. Swapping the two members
    // would read base before it is constructed.
    Disk disk{base.path()};
};

TEST_P(DurableModelCase, LastCutKeepsWhatWasSynced)
{
    const ModelCase &item = GetParam();
    // The folder and the "before" files exist before the Recorder starts, so the model treats them
    // as part of the durable starting state. That is why unsynced renames and unlinks fall back to
    // them.
    QDir().mkpath(base.file(QStringLiteral("game")));
    for (auto it = item.before.constBegin(); it != item.before.constEnd(); ++it)
        testsupport::writeFile(base.file(QStringLiteral("game/") + it.key()), it.value());

    Recorder recorder(base.path(), {QStringLiteral("game")});
    item.act(disk);
    // The cuts come from the finished record, so stop() must run after every call of the case.
    const DurableModel model(recorder.stop());

    // An empty string means the model's replay matches the real disk. Checking this first keeps a
    // record that missed a call from passing or failing on the cut comparison alone.
    ASSERT_EQ(model.checkAgainstDisk(), QString());
    // "game" existed before recording, so it is in every expected tree, even an otherwise empty
    // one.
    QMap<QString, QByteArray> expected{{QStringLiteral("game"), kFolder}};
    for (auto it = item.durable.constBegin(); it != item.durable.constEnd(); ++it)
        expected.insert(QStringLiteral("game/") + it.key(), it.value());
    // The last cut is the state after the final sync of the case.
    EXPECT_EQ(contents(model.cuts().back().durable), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Model, DurableModelCase,
    ::testing::Values(ModelCase{"RenameWithoutFolderSyncIsLost",
                                {{"a", "a"}},
                                [](const Disk &disk) {
                                    // Syncing the file afterwards makes its bytes durable but not
                                    // its new name. Only a sync of "game" would keep "b", so "a"
                                    // survives.
                                    disk.rename(QStringLiteral("game/a"), QStringLiteral("game/b"));
                                    disk.sync(QStringLiteral("game/b"));
                                },
                                {{"a", "a"}}},
                      ModelCase{"RenameWithFolderSyncIsKept",
                                {{"a", "a"}},
                                [](const Disk &disk) {
                                    // The folder sync alone keeps the rename, because the bytes of
                                    // "a" were already durable before recording.
                                    disk.rename(QStringLiteral("game/a"), QStringLiteral("game/b"));
                                    disk.sync(QStringLiteral("game"));
                                },
                                {{"b", "a"}}},
                      ModelCase{"UnsyncedOverwriteKeepsTheOldBytes",
                                {{"cfg", "old"}},
                                [](const Disk &disk) {
                                    disk.write(QStringLiteral("game/cfg.tmp"), "new");
                                    disk.sync(QStringLiteral("game/cfg.tmp"));
                                    // The new bytes are synced under cfg.tmp, but with no folder
                                    // sync neither the cfg.tmp name nor the rename lasts, and cfg
                                    // keeps "old".
                                    disk.rename(QStringLiteral("game/cfg.tmp"), QStringLiteral("game/cfg"));
                                },
                                {{"cfg", "old"}}},
                      ModelCase{"SyncedOverwriteKeepsTheNewBytes",
                                {{"cfg", "old"}},
                                [](const Disk &disk) {
                                    disk.write(QStringLiteral("game/cfg.tmp"), "new");
                                    disk.sync(QStringLiteral("game/cfg.tmp"));
                                    disk.rename(QStringLiteral("game/cfg.tmp"), QStringLiteral("game/cfg"));
                                    disk.sync(QStringLiteral("game"));
                                },
                                {{"cfg", "new"}}},
                      ModelCase{"NewFileSyncedInAnUnsyncedFolderIsAbsent",
                                {},
                                [](const Disk &disk) {
                                    // The bytes are synced, but the name lives in "game", which is
                                    // never synced, so the file is absent at the cut.
                                    disk.write(QStringLiteral("game/new"), "bytes");
                                    disk.sync(QStringLiteral("game/new"));
                                },
                                {}},
                      ModelCase{"NewFileNeverSyncedInASyncedFolderIsEmpty",
                                {},
                                [](const Disk &disk) {
                                    // The folder sync keeps the name but not the unsynced bytes,
                                    // so the file survives empty.
                                    disk.write(QStringLiteral("game/new"), "bytes");
                                    disk.sync(QStringLiteral("game"));
                                },
                                {{"new", ""}}},
                      ModelCase{"BytesWrittenAfterTheLastSyncAreLost",
                                {},
                                [](const Disk &disk) {
                                    disk.write(QStringLiteral("game/log"), "one");
                                    disk.sync(QStringLiteral("game/log"));
                                    // The appended "two" follows the file's last sync. A folder
                                    // sync does not sync file bytes, so "one" is all that lasts.
                                    disk.write(QStringLiteral("game/log"), "two", O_APPEND);
                                    disk.sync(QStringLiteral("game"));
                                },
                                {{"log", "one"}}},
                      ModelCase{"WriteThroughASynchronousDescriptorIsDurable",
                                {},
                                [](const Disk &disk) {
                                    // Creates the name empty so the folder sync at the next line
                                    // makes it durable before the synchronous write.
                                    disk.write(QStringLiteral("game/new"), {});
                                    disk.sync(QStringLiteral("game"));
                                    disk.write(QStringLiteral("game/new"), "durable", O_DSYNC);
                                },
                                {{"new", "durable"}}},
                      // Only the write's own bytes: the file's earlier
                      // writes were never synced.
                      ModelCase{"SynchronousWriteKeepsOnlyItsOwnBytes",
                                {},
                                [](const Disk &disk) {
                                    disk.write(QStringLiteral("game/new"), "unsynced");
                                    disk.sync(QStringLiteral("game"));
                                    // Without O_TRUNC the disk now holds "Dnsynced", yet the cut
                                    // keeps only "D": the rest came from a write that was never
                                    // synced.
                                    disk.write(QStringLiteral("game/new"), "D", O_DSYNC);
                                },
                                {{"new", "D"}}},
                      ModelCase{"UnlinkWithoutFolderSyncComesBack",
                                {{"a", "a"}, {"b", "b"}},
                                [](const Disk &disk) {
                                    // The unlink is never made durable because "game" is not
                                    // synced. Syncing b does not carry the folder's change.
                                    disk.unlink(QStringLiteral("game/a"));
                                    disk.sync(QStringLiteral("game/b"));
                                },
                                {{"a", "a"}, {"b", "b"}}},
                      ModelCase{"NewSubFolderOfAnUnsyncedParentIsGoneWithItsContents",
                                {},
                                [](const Disk &disk) {
                                    disk.mkdir(QStringLiteral("game/sub"));
                                    disk.write(QStringLiteral("game/sub/f"), "f");
                                    disk.sync(QStringLiteral("game/sub/f"));
                                    // Syncing "sub" keeps its own names, but "sub" itself is not
                                    // yet a durable name in "game", so the whole subtree is lost.
                                    disk.sync(QStringLiteral("game/sub"));
                                },
                                {}},
                      ModelCase{"NewSubFolderOfASyncedParentKeepsWhatItSynced",
                                {},
                                [](const Disk &disk) {
                                    disk.mkdir(QStringLiteral("game/sub"));
                                    disk.write(QStringLiteral("game/sub/f"), "f");
                                    disk.sync(QStringLiteral("game/sub/f"));
                                    disk.sync(QStringLiteral("game/sub"));
                                    disk.sync(QStringLiteral("game"));
                                },
                                {{"sub", kFolder}, {"sub/f", "f"}}}),
    [](const ::testing::TestParamInfo<ModelCase> &info) { return std::string(info.param.name); });

class DurableModelTest : public ::testing::Test
{
protected:
    testsupport::TempFolder base;
    Disk disk{base.path()};

    // Runs before each test: "game" and "yil" are the folders the recorders watch, and "outside"
    // is a folder never recorded.
    void SetUp() override
    {
        for (const char *folder : {"game", "yil", "outside"})
            QDir().mkpath(base.file(QString::fromLatin1(folder)));
    }
};

// Nothing becomes durable between syncs: one cut before the first sync and
// one after each, each the state that sync left.
TEST_F(DurableModelTest, EachCutIsTheStateAfterItsSync)
{
    // Recording starts at construction. Changes made before this line belong to the starting
    // state.
    Recorder recorder(base.path(), {QStringLiteral("game")});
    disk.write(QStringLiteral("game/a"), "a");
    disk.sync(QStringLiteral("game/a"));
    disk.sync(QStringLiteral("game"));
    disk.rename(QStringLiteral("game/a"), QStringLiteral("game/b"));
    disk.sync(QStringLiteral("game"));
    const DurableModel model(recorder.stop());

    ASSERT_EQ(model.checkAgainstDisk(), QString());
    // Three syncs give four cuts: one before the first sync and one after each. Cut 1 follows the
    // fsync of a, whose name is not yet durable, so it still holds only "game".
    ASSERT_EQ(model.cuts().size(), 4u);
    const QByteArray folder = kFolder;
    const QList<QMap<QString, QByteArray>> expected{
        {{"game", folder}},
        {{"game", folder}},
        {{"game", folder}, {"game/a", "a"}},
        {{"game", folder}, {"game/b", "a"}},
    };
    for (size_t i = 0; i < model.cuts().size(); ++i) {
        // syncs counts the syncs made before the cut: 0, 1, 2, 3.
        EXPECT_EQ(model.cuts()[i].syncs, int(i));
        EXPECT_EQ(contents(model.cuts()[i].durable), expected.at(qsizetype(i))) << "cut " << i;
    }
    // afterSync describes the sync that ended the cut, here the second sync of "game".
    EXPECT_EQ(model.cuts()[3].afterSync, QStringLiteral("sync game"));
    EXPECT_EQ(model.fileSyncs(), 1);
    // One fsync of a file and two of the folder, matching the calls above.
    EXPECT_EQ(model.folderSyncs(), 2);
}

// Every kind of call Qt and the engine use to change files, and some they
// might: with all of them applied, the model holds what the disk holds.
TEST_F(DurableModelTest, RecordMissesNoCallThatChangesTheDisk)
{
    testsupport::writeFile(base.file(QStringLiteral("game/old.txt")), "old bytes");
    testsupport::writeFile(base.file(QStringLiteral("game/keep/deep.txt")), "deep");
    testsupport::writeFile(base.file(QStringLiteral("outside/in.txt")), "from outside");
    // The returned QByteArray converts to const char* for the plain calls. The temporary lives
    // until the end of the call's full expression.
    const auto at = [&](const char *relative) { return disk.path(QString::fromLatin1(relative)); };

    // Both "game" and "yil" are watched, so copies, hard links and renames between them stay
    // inside the record.
    Recorder recorder(base.path(), {QStringLiteral("game"), QStringLiteral("yil")});
    // Through Qt.
    {
        QFile file(base.file(QStringLiteral("game/qt.txt")));
        // NewOnly fails if the file exists, so the create must appear in the record.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        file.write("written by Qt, then shortened");
        // Flushing before resize sends the bytes to the file first. Cutting to 14 then leaves
        // "written by Qt,".
        file.flush();
        ASSERT_TRUE(file.resize(14));
    }
    ASSERT_TRUE(
        QFile::copy(base.file(QStringLiteral("game/qt.txt")), base.file(QStringLiteral("yil/copy.txt"))));
    ASSERT_TRUE(
        QFile::rename(base.file(QStringLiteral("yil/copy.txt")), base.file(QStringLiteral("yil/moved.txt"))));
    {
        // QSaveFile writes a temporary file and renames it over saved.txt on commit, so the record
        // must follow both the temporary name and the rename.
        QSaveFile save(base.file(QStringLiteral("game/saved.txt")));
        ASSERT_TRUE(save.open(QIODevice::WriteOnly));
        save.write("saved whole");
        ASSERT_TRUE(save.commit());
    }
    ASSERT_TRUE(QDir().mkpath(base.file(QStringLiteral("game/made/deeper"))));
    // Removes deep.txt and then the folder, a file removal and a folder removal the record must
    // both see.
    ASSERT_TRUE(QDir(base.file(QStringLiteral("game/keep"))).removeRecursively());
    ASSERT_TRUE(QFile::link(QStringLiteral("saved.txt"), base.file(QStringLiteral("game/link"))));
    // Truncates by path to 5 bytes, leaving "saved" behind the link made above.
    ASSERT_TRUE(QFile::resize(base.file(QStringLiteral("game/saved.txt")), 5));

    // Plain calls.
    const int fd = ::open(at("game/raw.bin"), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    char one[] = "first ";
    char two[] = "second";
    iovec pieces[] = {{one, 6}, {two, 6}};
    // 12 bytes, "first second", from offset 0. The descriptor's offset is now 12.
    ASSERT_EQ(::writev(fd, pieces, 2), 12);
    // "first " at offsets 100–105; the bytes from 12 to 99 read as zeros.
    ASSERT_EQ(::pwritev(fd, pieces, 1, 100), 6); // leaves a hole of zeros
    ASSERT_EQ(::pwrite(fd, "X", 1, 0), 1);
    // The duplicate shares the offset, which pwrite and pwritev left at 12. "via dup" therefore
    // lands at 12–18, over the zeros.
    const int copy = ::dup(fd);
    ASSERT_EQ(::write(copy, "via dup", 7), 7);
    ::close(copy);
    // Mode 0 extends the file to 200 bytes. ftruncate then cuts it to 150, dropping none of the
    // written bytes.
    ASSERT_EQ(::fallocate(fd, 0, 0, 200), 0);
    ASSERT_EQ(::ftruncate(fd, 150), 0);
    ASSERT_EQ(::fdatasync(fd), 0);
    ::close(fd);
    disk.write(QStringLiteral("game/append.txt"), "one ");
    disk.write(QStringLiteral("game/append.txt"), "two", O_APPEND);
    // "one two" cut to 6 bytes leaves "one tw".
    ASSERT_EQ(::truncate(at("game/append.txt"), 6), 0);
    // A second name for the same file, in the other watched folder.
    ASSERT_EQ(::link(at("game/append.txt"), at("yil/hard.txt")), 0);
    disk.write(QStringLiteral("game/swap.txt"), "swap");
    // RENAME_EXCHANGE swaps the two names: old.txt now holds "swap", and swap.txt holds "old
    // bytes".
    ASSERT_EQ(::renameat2(AT_FDCWD, at("game/swap.txt"), AT_FDCWD, at("game/old.txt"), RENAME_EXCHANGE), 0);
    // A descriptor of "game" for the *at calls below and for the folder fsync.
    const int folder = ::open(at("game"), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::mkdirat(folder, "at", 0755), 0);
    const int inFolder = ::openat(folder, "at/file", O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(inFolder, 0);
    ASSERT_EQ(::write(inFolder, "at", 2), 2);
    ::close(inFolder);
    // Moves the file up into "game", so the rmdir on the next line finds "at" empty.
    ASSERT_EQ(::renameat(folder, "at/file", folder, "at-file"), 0);
    ASSERT_EQ(::unlinkat(folder, "at", AT_REMOVEDIR), 0);
    ASSERT_EQ(::fsync(folder), 0);
    // An unnamed file in "game". linkat with AT_EMPTY_PATH gives it a name later. If open fails,
    // the branch is skipped and the test goes on.
    const int unnamed = ::open(at("game"), O_WRONLY | O_TMPFILE, 0644);
    if (unnamed >= 0) { // not every file system has O_TMPFILE
        ASSERT_EQ(::write(unnamed, "tmpfile", 7), 7);
        ASSERT_EQ(::linkat(unnamed, "", folder, "named-late", AT_EMPTY_PATH), 0);
        ::close(unnamed);
    }
    ::close(folder);
    const int source = ::open(at("game/qt.txt"), O_RDONLY);
    const int target = ::open(at("yil/ranged.txt"), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(source, 0);
    ASSERT_GE(target, 0);
    // Copies the first 7 bytes of qt.txt, "written", from offset 0 of each descriptor.
    ASSERT_EQ(::copy_file_range(source, nullptr, target, nullptr, 7, 0), 7);
    ::close(source);
    ::close(target);
    // Brings in a file the recorder never saw made, so the model must take its bytes from this
    // rename.
    ASSERT_EQ(::rename(at("outside/in.txt"), at("game/in.txt")), 0);
    ASSERT_EQ(::rename(at("game/raw.bin"), at("outside/raw.bin")), 0);
    ASSERT_EQ(::unlink(at("yil/moved.txt")), 0);
    ASSERT_EQ(::symlink("old.txt", at("game/plain-link")), 0);
    // remove on a folder behaves as rmdir, emptying the path that mkpath made.
    ASSERT_EQ(::remove(at("game/made/deeper")), 0);

    const durablefs::Record record = recorder.stop();
    const DurableModel model(record);
    EXPECT_EQ(model.checkAgainstDisk(), QString());
    // Operations are kept only for the watched folders. The renames across "outside" must appear
    // under their game or yil path alone.
    for (const durablefs::Operation &op : record.operations)
        EXPECT_FALSE(op.path.startsWith(u"outside") || op.otherPath.startsWith(u"outside"))
            << op.describe().toStdString();
}

// The self-check fails when a change reached the disk unseen.
TEST_F(DurableModelTest, SelfCheckNamesWhatTheRecordMissed)
{
    testsupport::writeFile(base.file(QStringLiteral("game/seen.txt")), "before");
    Recorder recorder(base.path(), {QStringLiteral("game")});
    const int fd = ::open(disk.path(QStringLiteral("game/seen.txt")), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The raw syscall goes to the kernel without the C library's write. The test expects the
    // record to miss it and the self-check to name the file it changed.
    ASSERT_EQ(::syscall(SYS_write, fd, "unseen", 6), 6);
    ::close(fd);
    const DurableModel model(recorder.stop());

    EXPECT_TRUE(model.checkAgainstDisk().contains(QStringLiteral("game/seen.txt")))
        << model.checkAgainstDisk().toStdString();
}

} // namespace
