// The preview pane as root and as another user, with nothing in the
// environment that switches the web engine's sandbox off: as root the
// engine would end the program unless it runs without its sandbox, which
// the program then says in one line; any other user keeps the sandbox.
// The engine starts once per process, so each case runs this program again
// as a child that opens the Download page, and reads its output whole.

#include "cataloguefixture.h"

#include <QDirIterator>
#include <QProcess>
#include <QSignalSpy>
#include <cstdio>
#include <unistd.h>

namespace {

using cataloguetest::CataloguePage;

// Set in the child's environment: only there does the page case run.
constexpr char kChildVariable[] = "KOX_PREVIEW_CHILD";
const QString kRootLine =
    QStringLiteral("KOXM: running as root: the preview pane's web engine runs with its sandbox switched off");

// The engine's helper processes below this one and whether any of them was
// started with the sandbox switched off.
struct EngineHelpers
{
    int count = 0;
    bool withoutSandbox = false;
};

EngineHelpers engineHelpers()
{
    QHash<qint64, qint64> parentOf;
    QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        bool isPid = false;
        const qint64 pid = processes.next().section(u'/', -1).toLongLong(&isPid);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!isPid || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and brackets.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            parentOf.insert(pid, fields.at(1).toLongLong());
    }
    EngineHelpers helpers;
    for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it) {
        qint64 ancestor = it.value();
        while (ancestor > 1 && ancestor != getpid())
            ancestor = parentOf.value(ancestor, 0);
        if (ancestor != getpid())
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(it.key()));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        // The engine rewrites its helpers' command lines as one text.
        const QList<QByteArray> arguments = cmdline.readAll().replace('\0', ' ').simplified().split(' ');
        if (!arguments.first().endsWith("QtWebEngineProcess"))
            continue;
        ++helpers.count;
        helpers.withoutSandbox = helpers.withoutSandbox || arguments.contains("--no-sandbox");
    }
    return helpers;
}

class PreviewChild : public CataloguePage
{
};

TEST_F(PreviewChild, OpensTheDownloadPageAndLoadsTheStartPage)
{
    if (!qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs as the child of the PreviewSandbox cases";
    // A picture on the start page: asked for only when the page was read.
    HttpFixture::Response start;
    start.headers = {{"Content-Type", "text/html"}};
    start.body = "<html><body><img src=\"/data/seen.png\"></body></html>";
    server.route("/data/start.php", start);
    openWindow();
    QSignalSpy loads(page()->preweb1, &TWebBrowserWithUI::loadFinished);
    ASSERT_NO_FATAL_FAILURE(openDownloadPage());

    ASSERT_TRUE(waitUntil([&] { return !loads.isEmpty(); }, 120000));
    EXPECT_TRUE(loads.first().first().toBool());
    EXPECT_TRUE(waitUntil([&] { return !requestsFor("/data/seen.png").isEmpty(); }, 60000));
    // The rest of the window goes on working.
    form->manageButton->click();
    EXPECT_TRUE(form->managepanel->isVisible());

    const EngineHelpers helpers = engineHelpers();
    EXPECT_GT(helpers.count, 0);
    std::printf("engine sandbox: %s\n", helpers.withoutSandbox ? "off" : "on");
}

struct ChildRun
{
    bool ended = false;
    int exitCode = -1;
    QByteArray output;
    // Lines of standard error that name the sandbox, besides the engine's
    // own list of its start switches ("  *  no-sandbox").
    QStringList sandboxLines;
};

// Runs the page case in a child, behind `launcher` when one is given.
ChildRun runChild(const QStringList &launcher = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    QStringList flags =
        environment.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")).split(u' ', Qt::SkipEmptyParts);
    flags.removeAll(QStringLiteral("--no-sandbox"));
    environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), flags.join(u' '));
    environment.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));

    QStringList command = launcher;
    command << QCoreApplication::applicationFilePath()
            << QStringLiteral("--gtest_filter=PreviewChild.OpensTheDownloadPageAndLoadsTheStartPage");
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(command.first(), command.mid(1));
    ChildRun run;
    run.ended = child.waitForFinished(240000) && child.exitStatus() == QProcess::NormalExit;
    if (!run.ended)
        child.kill();
    child.waitForFinished();
    run.exitCode = child.exitCode();
    run.output = child.readAllStandardOutput();
    const QByteArray errors = child.readAllStandardError();
    for (const QByteArray &line : errors.split('\n'))
        if (line.toLower().contains("sandbox") && !line.startsWith("  *  "))
            run.sandboxLines << QString::fromLocal8Bit(line);
    if (!run.ended || run.exitCode != 0)
        std::fprintf(stderr, "child output:\n%s\nchild errors:\n%s\n", run.output.constData(),
                     errors.constData());
    return run;
}

TEST(PreviewSandbox, AsRootTheEngineRunsWithoutItAndTheProgramSaysSoOnce)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const ChildRun run = runChild();
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.constData();
    EXPECT_TRUE(run.output.contains("engine sandbox: off"));
    EXPECT_EQ(run.sandboxLines, QStringList({kRootLine}));
}

TEST(PreviewSandbox, AnotherUserKeepsIt)
{
    // As root, the child runs in a user namespace where it is user 1000.
    QStringList launcher;
    if (geteuid() == 0) {
        launcher = {QStringLiteral("unshare"), QStringLiteral("--user"), QStringLiteral("--map-user=1000"),
                    QStringLiteral("--map-group=1000"), QStringLiteral("--")};
        if (QProcess::execute(launcher.first(), launcher.mid(1) << QStringLiteral("true")) != 0)
            GTEST_SKIP() << "this machine makes no user namespaces, so no other user can be had";
    }
    const ChildRun run = runChild(launcher);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.constData();
    EXPECT_TRUE(run.output.contains("engine sandbox: on"));
    EXPECT_EQ(run.sandboxLines, QStringList());
}

} // namespace
