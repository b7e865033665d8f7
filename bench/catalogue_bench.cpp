// The Download page's budget: the longest gap between ticks of a 10 ms
// timer on the GUI thread from the click on the search button until the
// rows of a 10,000-entry result are painted, with 1,000 packages in the
// package folder and "Hide already local mods" on (the result names every
// tenth of them, so 9,000 rows show). Once with the document's order and
// once sorted by date, as after a click on that header. The web server runs
// on a thread of its own, so that its sending is no work of the GUI thread.

#include "app/download/form2.h"
#include "app/downloadpage.h"
#include "app/form3.h"
#include "httpfixture.h"
#include "modfiles.h"
#include "platform/core/settingsstore.h"
#include "platform/windowsfonts.h"
#include "services/modlibrary.h"
#include "testsupport.h"

#include "benchsupport.h"
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QLineEdit>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int kEntries = 10000;
constexpr int kPackages = 1000;
constexpr int kShownRows = kEntries - kPackages;
constexpr qint64 kBudgetMs = 30;

// A result document of `kEntries` entries in the shape the catalogue sends;
// every tenth id has its package in the package folder.
QByteArray resultDocument(const QString &base)
{
    const QByteArray b = base.toLatin1();
    static const char *const buzz[] = {"0", "1", "2", "-1", "0"};
    QByteArray document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<results>\n";
    document.reserve(kEntries * 700);
    for (int i = 0; i < kEntries; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray id = "mod" + n;
        document += "<result><title>Mod number " + n + "</title><validated>" + (i % 7 ? "1" : "0") +
                    "</validated><buzz>" + buzz[i % 5] + "</buzz><author>Author " +
                    QByteArray::number(i % 97) + "</author><uploaddate>20" + QByteArray::number(10 + i % 15) +
                    "-0" + QByteArray::number(1 + i % 9) + "-1" + QByteArray::number(i % 10) +
                    " 12:" + QByteArray::number(10 + i % 50) + ":00</uploaddate><downloadcount>" +
                    QByteArray::number((i * 7919) % 100000) + "</downloadcount><id>" + id + "</id><modtype>" +
                    (i % 3 ? "0" : "1") + "</modtype><shortdesc>A mod of the catalogue, number " + n +
                    ", with a description of ordinary length to fill its column</shortdesc><sizeinKB>" +
                    QByteArray::number(100 + (i * 31) % 9000) + "</sizeinKB><pathtopreview>" + b +
                    "/preview/" + id + ".html</pathtopreview><pathtokox>" + b + "/files/" + id +
                    ".kox</pathtokox><rating>" + QByteArray::number(i % 10) + "</rating><version>1." +
                    QByteArray::number(i % 20) + "</version></result>\n";
    }
    return document + "</results>\n";
}

// The HTTP fixture made, served and destroyed on a thread of its own.
class ServerThread
{
public:
    ServerThread()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context, [this] { m_server = std::make_unique<HttpFixture>(); }, Qt::BlockingQueuedConnection);
    }
    ~ServerThread()
    {
        QMetaObject::invokeMethod(
            &m_context, [this] { m_server.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QString baseUrl() const { return m_server->baseUrl(); }
    void route(const QByteArray &path, const HttpFixture::Response &response)
    {
        QMetaObject::invokeMethod(
            &m_context, [this, path, response] { m_server->route(path, response); },
            Qt::BlockingQueuedConnection);
    }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<HttpFixture> m_server;
};

// The main window on its Download page, over a program folder holding the
// packages, with the web server answering the version check and the search.
struct Window
{
    testsupport::TempFolder config, program, game;
    ServerThread server;
    std::unique_ptr<TForm3> form;
    TForm2 *dialog = nullptr;
    QString error;

    Window()
    {
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        const QString packages = program.file(QStringLiteral("mods/kox"));
        QDir().mkpath(packages);
        QDir().mkpath(program.file(QStringLiteral("mods/yil")));
        testsupport::writeFile(game.file(QStringLiteral("gta-vc.exe")), "MZ");
        SettingsStore settings(true);
        settings.writeString(QStringLiteral("GTA Path"), game.path());
        settings.writeString(QStringLiteral("Web Server"), server.baseUrl());
        for (int i = 0; i < kPackages; ++i) {
            const QByteArray n = QByteArray::number(i * 10);
            testsupport::addPackage(packages, QStringLiteral("mod%1.kox").arg(i * 10),
                                    testsupport::manifest({{"title", "Mod number " + n},
                                                           {"author", "Bench"},
                                                           {"version", "1.0"},
                                                           {"shortdesc", "A local mod"},
                                                           {"modtype", "0"},
                                                           {"info", ""}}));
        }
        server.route("/data/" + TForm3::GetBuildInfo().toLatin1() + ".ver", {});
        HttpFixture::Response page;
        page.headers = {{"Content-Type", "text/html"}};
        page.body = "<html><body>start</body></html>";
        server.route("/data/start.php", page);
        HttpFixture::Response result;
        result.body = resultDocument(server.baseUrl());
        server.route("/data/search.xml", result);

        form = std::make_unique<TForm3>(program.path());
        dialog = new TForm2(form.get());
        form->setDownloadDialog(dialog);
        form->show();
        if (!waitUntil([&] { return form->isVisible() && !form->library->rebuilding(); }, 60000)) {
            error = QStringLiteral("the window did not open");
            return;
        }
        form->cb_hidelocal->setChecked(true);
        form->downloadButton->click();
        if (!waitUntil([&] { return form->downloadpanel->isVisible(); }, 60000))
            error = QStringLiteral("the Download page did not open");
    }

    static bool waitUntil(const std::function<bool()> &done, int ms)
    {
        return testsupport::waitUntil(done, ms);
    }

    DownloadPage *page() const { return form->downloadPage; }
};

std::unique_ptr<Window> g_window;

// Made at the first benchmark that needs it, gone before the application.
Window &window()
{
    if (!g_window)
        g_window = std::make_unique<Window>();
    return *g_window;
}

using Gap = benchsupport::TickGap;
using benchsupport::TickGaps;

// Ends `loop` once the list's viewport has painted with every row in the
// model, after the model was last reset.
class RowsPainted : public QObject
{
public:
    RowsPainted(DownloadPage *page, QEventLoop *loop) : m_page(page), m_loop(loop)
    {
        connect(page->model, &QAbstractItemModel::modelReset, this, [this] { m_reset = true; });
        page->ListView1->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The paint itself runs after this filter; the loop ends after it.
        if (event->type() == QEvent::Paint && m_reset && m_page->model->rowCount() == kShownRows &&
            !m_page->searchRunning())
            QTimer::singleShot(0, m_loop, &QEventLoop::quit);
        return QObject::eventFilter(watched, event);
    }

private:
    DownloadPage *m_page;
    QEventLoop *m_loop;
    bool m_reset = false;
};

std::map<std::string, std::vector<Gap>> g_gaps;

// One search per iteration; the clock runs from the click to the painted
// rows. `state.range(0)` is the sorted column, -1 for the document's order.
void SearchOf10000_LongestGuiGap(benchmark::State &state)
{
    Window &w = window();
    if (!w.error.isEmpty()) {
        state.SkipWithError(qPrintable(w.error));
        return;
    }
    DownloadPage *page = w.page();
    const int column = int(state.range(0));
    QHeaderView *header = page->ListView1->header();
    if (column >= 0)
        header->setSortIndicator(column, Qt::DescendingOrder);
    const std::string name = column >= 0 ? "sorted by date" : "in the document's order";
    TickGaps gaps;
    qint64 longest = 0;
    for (auto _ : state) {
        QEventLoop loop;
        RowsPainted painted(page, &loop);
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
        timeout.start(120000);
        gaps.start();
        page->sb_search->click();
        const int failed = loop.exec();
        const Gap gap = gaps.stop();
        if (failed) {
            state.SkipWithError("the rows did not show");
            break;
        }
        g_gaps[name].push_back(gap);
        longest = std::max(longest, gap.ms);
        state.counters["longest_gap_ms"] = double(longest);
        state.PauseTiming();
        // The dialog and the window come back before the next click.
        if (!Window::waitUntil([&] { return w.form->isEnabled() && !page->searchRunning(); }, 60000))
            state.SkipWithError("the search did not end");
        state.ResumeTiming();
    }
    if (column >= 0)
        header->setSortIndicator(-1, Qt::AscendingOrder);
}

BENCHMARK(SearchOf10000_LongestGuiGap)
    ->Arg(-1)
    ->Arg(CatalogueModel::ColumnDate)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KOX Manager"));
    installWindowsFontSubstitutes();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n");
    // Each search's longest gap with its running and waiting time; on a
    // loaded machine the least of them is the fairest figure.
    for (const auto &[name, gaps] : g_gaps) {
        QStringList each;
        for (const Gap &gap : gaps)
            each.append(QStringLiteral("%1 (%2 running, %3 waiting)")
                            .arg(gap.ms)
                            .arg(gap.runningMs, 0, 'f', 0)
                            .arg(gap.waitingMs, 0, 'f', 0));
        const auto [least, most] = std::minmax_element(
            gaps.begin(), gaps.end(), [](const Gap &a, const Gap &b) { return a.ms < b.ms; });
        std::printf(
            "search of %d entries, %d packages local and hidden, %s: longest gap between 10 ms ticks "
            "of the GUI thread %lld ms at worst, %lld ms at best (budget %lld ms)\n  each search: %s ms\n",
            kEntries, kPackages, name.c_str(), static_cast<long long>(most->ms),
            static_cast<long long>(least->ms), static_cast<long long>(kBudgetMs),
            qPrintable(each.join(QStringLiteral(", "))));
    }
    g_window.reset();
    return 0;
}
