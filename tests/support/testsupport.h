#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <functional>

// Small helpers the tests share: files from bytes, and packages built in
// memory so that no test needs a real mod or real game data.
namespace testsupport {

struct Member
{
    QByteArray name; // written as given (packages store upper case)
    QByteArray data; // the file's bytes
    bool compressed = false;
};

// Frames `members` back to back with `frame` ('!' for a package, '|' for a
// container body). Compressed members hold one zlib stream.
QByteArray frameMembers(const QList<Member> &members, char frame = '!');
QByteArray zlibCompress(const QByteArray &data);
// A whole uninstall container around `body` (members framed with '|'): the
// "yilm" header with the upper-case hex MD5 of the file taken over "0" digits.
QByteArray containerFile(const QByteArray &body);

// The message of the KoxError `action` throws, or "(no error)".
QString errorOf(const std::function<void()> &action);

// Processes events until `done` holds or `ms` pass; true when it held.
bool waitUntil(const std::function<bool()> &done, int ms = 10000);

// How long a test waits for a window it showed to be exposed or active: the
// X server and any window manager are other processes, which a busy machine
// may keep waiting for seconds (QTest's own default is 5 s).
constexpr int windowShownMs = 60000;

// Processor time of the calling thread, in nanoseconds: the time other
// programs take on a busy machine does not count.
qint64 threadNanoseconds();
// The least processor time `work` took in `tries` runs (at least 1 ns);
// `prepare`, when given, runs untimed before each of them.
qint64 leastThreadTime(int tries, const std::function<void()> &work,
                       const std::function<void()> &prepare = {});

// A local TCP port nobody listens on at the time of the call (0 when none
// could be had).
quint16 freePort();

void writeFile(const QString &path, const QByteArray &bytes); // makes parent folders
QByteArray readFile(const QString &path);                     // fails the test when missing

// How many uninstall scripts ("yil.xml" members) the container at `path`
// holds, counted by their start frames.
qsizetype uninstallScriptsIn(const QString &path);

// A fresh folder for one test, removed afterwards.
class TempFolder
{
public:
    TempFolder();
    QString path() const { return m_dir.path(); }
    QString file(const QString &relative) const { return m_dir.path() + u'/' + relative; }

private:
    QTemporaryDir m_dir;
};

} // namespace testsupport

// Readable QString values in test failure messages.
#include <ostream>
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
