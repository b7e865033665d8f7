#include "platform/programstart.h"

#include "platform/core/gamepath.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// "http://..." and the like; a one-letter scheme would be a drive ("c:").
bool isAddress(const QString &target)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    return scheme.match(target).hasMatch();
}

bool isWindowsProgram(const QString &target)
{
    return !isAddress(target) && target.size() > 4 &&
           asciiEqualsIgnoreCase(target.right(4), QStringLiteral(".exe"));
}

// Both wine and xdg-open read a leading "-" as an option of their own.
QString asOperand(const QString &target)
{
    return target.startsWith(u'-') ? QStringLiteral("./") + target : target;
}

} // namespace

void openWithDesktop(const QString &target, const QString &workingFolder)
{
    if (target.isEmpty())
        return;
    QString program;
    if (isWindowsProgram(target)) {
        program = QStandardPaths::findExecutable(QStringLiteral("wine"));
        if (program.isEmpty())
            return;
    } else {
        program = QStringLiteral("xdg-open");
    }
    // A folder that is not there would keep the program from starting at
    // all; it then starts where this program runs.
    const QString folder =
        !workingFolder.isEmpty() && QFileInfo(workingFolder).isDir() ? workingFolder : QString();
    QProcess::startDetached(program, {asOperand(target)}, folder);
}

bool startProgram(const QString &program, const QStringList &arguments, const QString &workingFolder)
{
    return QProcess::startDetached(program, arguments, workingFolder);
}
