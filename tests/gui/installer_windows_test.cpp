// The installer's windows over a fake main window: progress and log windows
// during a run, the error box after a failed one, and the car choice.

#include "../engine/enginefixture.h"
#include "../engine/gxtfiles.h"
#include "installer/ui/carchoice.h"
#include "installer/ui/debug.h"
#include "installer/ui/mainwindowlink.h"
#include "installer/ui/progresswindow.h"

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <functional>

using enginetest::Command;
using testsupport::writeFile;

namespace {

class FakeMainWindow : public MainWindowLink
{
public:
    explicit FakeMainWindow(const QString &root) : m_root(root) { widget.resize(600, 400); }

    QWidget widget;
    int flag = 0;
    int rereads = 0;
    std::function<void()> onReread;

    QWidget *mainWindow() override { return &widget; }
    int loadingFlag() const override { return flag; }
    void rereadPackages() override
    {
        ++rereads;
        if (onReread)
            onReread();
    }
    QString gamePath() const override { return m_root + QStringLiteral("/game"); }
    QString yilDir() const override { return m_root + QStringLiteral("/yil/"); }
    QString tempDir() const override { return m_root + QStringLiteral("/tmp/"); }

private:
    QString m_root;
};

// Runs `action` on the first modal window that comes up, from the event loop
// that window runs.
void whenModal(std::function<void(QWidget *)> action)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            action(modal);
        }
    });
    timer->start();
}

class InstallerWindows : public ::testing::Test
{
protected:
    testsupport::TempFolder root;
    FakeMainWindow main{root.path()};
    Tdebug log;
    TForm6 progress{&main, &log};

    void SetUp() override
    {
        for (const char *folder : {"game", "yil", "tmp", "kox"})
            QDir().mkpath(root.file(QString::fromLatin1(folder)));
        log.setCentreOn(&main.widget);
        main.widget.show();
    }

    QString package(const QList<Command> &commands, const QList<testsupport::Member> &members = {})
    {
        QList<testsupport::Member> all = members;
        all.prepend({"KOX.XML", enginetest::manifest(commands)});
        const QString path = root.file(QStringLiteral("kox/mod.kox"));
        writeFile(path, testsupport::frameMembers(all));
        return path;
    }

    QStringList logLines() const { return log.output->toPlainText().split(u'\n'); }
};

TEST_F(InstallerWindows, RunShowsProgressDisablesTheMainWindowAndShowsTheScript)
{
    bool progressShown = false;
    bool mainEnabled = true;
    main.onReread = [&] {
        progressShown = progress.isVisible();
        mainEnabled = main.widget.isEnabled();
    };
    ASSERT_TRUE(progress.installmod(main.gamePath(),
                                    package({{QStringLiteral("FOLDER_MAKE"), {QStringLiteral("\\a")}}}),
                                    QStringLiteral("General")));

    EXPECT_EQ(main.rereads, 1);
    EXPECT_TRUE(progressShown);
    EXPECT_FALSE(mainEnabled);
    EXPECT_FALSE(progress.isVisible());
    EXPECT_TRUE(main.widget.isEnabled());
    EXPECT_FALSE(log.isVisible()) << "a clean run does not show the log";
    EXPECT_EQ(progress.windowTitle(), QStringLiteral("Please Wait..."));
    EXPECT_EQ(progress.findChild<QProgressBar *>(QStringLiteral("ProgressBar1")), progress.ProgressBar1);
    EXPECT_EQ(logLines().first(), QStringLiteral("Installing..."));
    EXPECT_EQ(logLines().last(), QStringLiteral("All Done"));
    EXPECT_EQ(log.findChild<QPlainTextEdit *>(QStringLiteral("viewscript"))->toPlainText(),
              QStringLiteral("<uninstallscript>\n      <installedas>General</installedas>\n"
                             "      <command param1=\"\\a\">folder_delete</command>\n</uninstallscript>"));

    main.flag = -1;
    ASSERT_TRUE(progress.uninstallmod(main.gamePath(), root.file(QStringLiteral("yil/mod.yil"))));
    EXPECT_EQ(main.rereads, 1) << "no re-read while the list is being rebuilt";
    EXPECT_TRUE(log.viewscript->toPlainText().isEmpty());
    EXPECT_FALSE(QFile::exists(root.file(QStringLiteral("yil/mod.yil"))));
}

// After a fatal line the main window is enabled again while the run still
// completes; the error box waits in its own event loop and no second run may
// start from there.
TEST_F(InstallerWindows, FailedRunShowsTheErrorBoxThenTheLog)
{
    QString title;
    QString text;
    bool mainEnabled = false;
    bool secondRun = true;
    bool noIcon = false;
    whenModal([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        noIcon = box->icon() == QMessageBox::NoIcon;
        mainEnabled = main.widget.isEnabled();
        secondRun = progress.installmod(main.gamePath(), root.file(QStringLiteral("kox/mod.kox")),
                                        QStringLiteral("General"));
        box->button(QMessageBox::Ok)->click();
    });
    ASSERT_TRUE(progress.installmod(
        main.gamePath(),
        package({{QStringLiteral("FILE_COPY"), {QStringLiteral("a.txt"), QStringLiteral("\\missing\\")}}},
                {{"A.TXT", "a"}}),
        QStringLiteral("General")));

    EXPECT_EQ(title, QStringLiteral("Error"));
    EXPECT_EQ(
        text,
        QStringLiteral("An error occured during this operation, installation logs will now be displayed..."));
    EXPECT_TRUE(noIcon);
    EXPECT_TRUE(mainEnabled);
    EXPECT_FALSE(secondRun);
    EXPECT_TRUE(log.isVisible());
    EXPECT_EQ(log.windowTitle(), QStringLiteral("Debug Info"));
    EXPECT_EQ(logLines().filter(QStringLiteral("Installing...")).size(), 1);
    EXPECT_TRUE(main.widget.isEnabled());
    EXPECT_FALSE(progress.isVisible());
}

// A GXT file whose table lacks its "TDAT" block: the player sees the
// format box while the run goes on, and the file is left as it was.
TEST_F(InstallerWindows, GxtFormatErrorShowsItsBoxDuringTheRun)
{
    QByteArray broken = gxtfiles::tableFile({{"MAIN", {{"ABC", QStringLiteral("Hi")}}, true}});
    broken.replace(broken.indexOf("TDAT"), 4, "XDAT");
    writeFile(main.gamePath() + QStringLiteral("/text/american.gxt"), broken);
    QString box;
    bool progressShown = false;
    whenModal([&](QWidget *modal) {
        auto *message = qobject_cast<QMessageBox *>(modal);
        ASSERT_NE(message, nullptr);
        box = message->windowTitle() + u'|' + message->text();
        progressShown = progress.isVisible();
        message->button(QMessageBox::Ok)->click();
        // The file is left as it is with an ERROR line, so the log's own
        // error box follows the run.
        whenModal([](QWidget *next) { next->close(); });
    });
    ASSERT_TRUE(progress.installmod(main.gamePath(),
                                    package({{QStringLiteral("GXT_ADDKEY"),
                                              {QStringLiteral("\\text\\american.gxt"), QStringLiteral("MAIN"),
                                               QStringLiteral("KEY"), QStringLiteral("text")}}}),
                                    QStringLiteral("General")));
    EXPECT_EQ(box, QStringLiteral("ViceGXT|file format error"));
    EXPECT_TRUE(progressShown) << "the box comes while the run works";
    EXPECT_EQ(testsupport::readFile(main.gamePath() + QStringLiteral("/text/american.gxt")), broken);
}

// The program ends when its main window closes, also while the log window
// is open after a failed run.
TEST_F(InstallerWindows, ClosingTheMainWindowEndsTheProgramWhileTheLogIsOpen)
{
    log.show();
    QTimer::singleShot(0, &main.widget, [this] { main.widget.close(); });
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QApplication::exit(1); });
    stuck.start(5000);
    EXPECT_EQ(QApplication::exec(), 0) << "the open log window kept the program running";
}

// The log window and the car choice are drawn in the program's dialog font;
// the log's own memo keeps its Tahoma.
TEST_F(InstallerWindows, WindowsUseTheDialogFont)
{
    TForm7 cars(&main.widget);
    for (QWidget *widget : std::initializer_list<QWidget *>{&log, log.viewscript, &cars, cars.ListBox1}) {
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_EQ(widget->font().family(), QStringLiteral("MS Sans Serif"));
        EXPECT_EQ(widget->font().pointSize(), 8);
    }
    EXPECT_EQ(log.output->font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(log.output->font().pointSize(), 8);
}

TEST_F(InstallerWindows, CarChoiceListsSortedAndReturnsTheChoice)
{
    TForm7 cars(&main.widget);
    EXPECT_EQ(cars.windowTitle(), QStringLiteral("Select a car to replace"));
    for (const char *model : {"idaho", "landstal", "cheetah"})
        cars.addCar(QString::fromLatin1(model));
    QStringList shown;
    for (int i = 0; i < cars.ListBox1->count(); ++i)
        shown.append(cars.ListBox1->item(i)->text());
    EXPECT_EQ(shown,
              (QStringList{QStringLiteral("cheetah"), QStringLiteral("idaho"), QStringLiteral("landstal")}));

    QString selectedOnOpen;
    whenModal([&](QWidget *) {
        selectedOnOpen = cars.ListBox1->currentItem()->text();
        cars.ListBox1->setCurrentRow(1);
        cars.findChild<QToolButton *>(QStringLiteral("SpeedButton1"))->click();
    });
    EXPECT_EQ(cars.exec(), QDialog::Accepted);
    EXPECT_EQ(selectedOnOpen, QStringLiteral("cheetah"));
    EXPECT_EQ(cars.SelectedCar, QStringLiteral("idaho"));

    whenModal([&](QWidget *) {
        selectedOnOpen = cars.ListBox1->currentItem()->text();
        cars.ListBox1->setCurrentRow(2);
        cars.findChild<QToolButton *>(QStringLiteral("SpeedButton2"))->click();
    });
    EXPECT_EQ(cars.exec(), QDialog::Rejected);
    EXPECT_EQ(selectedOnOpen, QStringLiteral("cheetah")) << "reopening selects the first entry again";
    EXPECT_EQ(cars.SelectedCar, QStringLiteral("idaho"));
}

TEST_F(InstallerWindows, CarChoiceWithNoFreeCarOnlyCancels)
{
    TForm7 cars(&main.widget);
    bool stillOpen = false;
    whenModal([&](QWidget *) {
        cars.SpeedButton1->click();
        stillOpen = cars.isVisible();
        cars.close();
    });
    EXPECT_EQ(cars.exec(), QDialog::Rejected);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(cars.SelectedCar.isEmpty());
}

} // namespace
