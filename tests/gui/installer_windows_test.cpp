// The installer's windows over a fake main window: progress and log windows
// during a run, the error box after a failed one, and the car choice.

#include "../engine/enginefixture.h"
#include "../engine/gxtfiles.h"
#include "installer/ui/carchoice.h"
#include "installer/ui/debug.h"
#include "installer/ui/progresswindow.h"
#include "modalanswerer.h"
#include "services/modlibrary.h"

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>

using enginetest::Command;
using testsupport::writeFile;

namespace {

// Stands in for the program's main window: a plain widget to parent and centre the installer's
// windows on, and three paths under the temporary root, of which the yil and tmp ones end in a
// slash.
class FakeMainWindow
{
public:
    explicit FakeMainWindow(const QString &root) : m_root(root) { widget.resize(600, 400); }

    QWidget widget;

    QString gamePath() const { return m_root + QStringLiteral("/game"); }
    QString yilDir() const { return m_root + QStringLiteral("/yil/"); }
    QString tempDir() const { return m_root + QStringLiteral("/tmp/"); }

private:
    QString m_root;
};

// Records whether the progress window was still shown each time the main
// window was enabled.
class EnableWatch : public QObject
{
public:
    // Installs itself as an event filter on the main widget; only EnabledChange events that leave
    // it enabled are recorded.
    EnableWatch(QWidget &main, const QWidget &progress) : m_progress(progress)
    {
        main.installEventFilter(this);
    }
    QList<bool> progressShownWhenEnabled;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::EnabledChange && static_cast<QWidget *>(watched)->isEnabled())
            progressShownWhenEnabled << m_progress.isVisible();
        // Returning false lets every event still reach the main widget.
        return false;
    }

private:
    // Held by reference, so the progress widget must outlive the watch.
    const QWidget &m_progress;
};

// Runs `action` on the first modal window that comes up, from the event loop
// that window runs.
void whenModal(std::function<void(QWidget *)> action)
{
    // The timer has no parent and polls every 10 ms; because a modal window runs its own event
    // loop, the timeout still fires while that window blocks the caller. If no modal window ever
    // comes, it keeps polling.
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            // Stopping before the action means it runs once even if it spins the event loop or
            // registers another whenModal.
            timer->stop();
            timer->deleteLater();
            action(modal);
        }
    });
    timer->start();
}

// Members are built in declaration order: main needs root's path, and progress takes pointers to
// library, the main widget and log, so these must come first.
class InstallerWindows : public ::testing::Test
{
protected:
    testsupport::TempFolder root;
    FakeMainWindow main{root.path()};
    ModLibrary library;
    Tdebug log;
    TForm6 progress{&library, &main.widget, &log};

    void SetUp() override
    {
        // All four folders must exist before the library is given its kox, yil and tmp folders.
        for (const char *folder : {"game", "yil", "tmp", "kox"})
            QDir().mkpath(root.file(QString::fromLatin1(folder)));
        library.setFolders(root.file(QStringLiteral("kox/")), main.yilDir(), main.tempDir());
        log.setCentreOn(&main.widget);
        main.widget.show();
    }

    // Waits until the job and the rebuild after it are over.
    bool settled() const
    {
        return waitUntil([this] { return !library.jobRunning() && !library.rebuilding(); }, 10000);
    }

    // The manifest built from commands is always the first member, ahead of any extra ones; every
    // call rewrites the same kox/mod.kox.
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
    // The state is sampled when "Processing commands..." is logged, so it shows the windows in the
    // middle of the run.
    QObject::connect(&library, &ModLibrary::logLine, [&](const QString &line) {
        if (line == u"Processing commands...") {
            progressShown = progress.isVisible();
            mainEnabled = main.widget.isEnabled();
        }
    });
    QSignalSpy rebuilds(&library, &ModLibrary::listChanged);
    EnableWatch enabling(main.widget, progress);
    ASSERT_TRUE(progress.installmod(main.gamePath(),
                                    package({{QStringLiteral("FOLDER_MAKE"), {QStringLiteral("\\a")}}}),
                                    QStringLiteral("General")));
    // Started while the first run is still going, so installmod refuses it and returns false.
    EXPECT_FALSE(progress.installmod(main.gamePath(), root.file(QStringLiteral("kox/mod.kox")),
                                     QStringLiteral("General")))
        << "one run at a time";
    ASSERT_TRUE(settled());

    EXPECT_EQ(rebuilds.size(), 1) << "the run's end rebuilds the list once";
    EXPECT_TRUE(progressShown);
    EXPECT_FALSE(mainEnabled);
    EXPECT_FALSE(progress.isVisible());
    EXPECT_TRUE(main.widget.isEnabled());
    // One enable, with the progress window still shown at that moment: an install enables the main
    // window before it hides the progress window.
    EXPECT_EQ(enabling.progressShownWhenEnabled, QList<bool>({true})) << "an install enables, then hides";
    EXPECT_FALSE(log.isVisible()) << "a clean run does not show the log";
    EXPECT_EQ(progress.windowTitle(), QStringLiteral("Please Wait..."));
    EXPECT_EQ(progress.findChild<QProgressBar *>(QStringLiteral("ProgressBar1")), progress.ProgressBar1);
    EXPECT_EQ(logLines().first(), QStringLiteral("Installing..."));
    EXPECT_EQ(logLines().last(), QStringLiteral("All Done"));
    // The install's FOLDER_MAKE of \a is written into the uninstall script as a folder_delete of
    // the same path.
    EXPECT_EQ(log.findChild<QPlainTextEdit *>(QStringLiteral("viewscript"))->toPlainText(),
              QStringLiteral("<uninstallscript>\n      <installedas>General</installedas>\n"
                             "      <command param1=\"\\a\">folder_delete</command>\n</uninstallscript>"));

    // The uninstall hides the progress window before the main window takes
    // input again.
    rebuilds.clear();
    // Cleared so the uninstall's rebuilds and enables are counted on their own.
    enabling.progressShownWhenEnabled.clear();
    // The install left mod.yil in the yil folder; the uninstall runs from it and removes it, as
    // checked below.
    ASSERT_TRUE(progress.uninstallmod(main.gamePath(), root.file(QStringLiteral("yil/mod.yil"))));
    ASSERT_TRUE(settled());
    EXPECT_EQ(rebuilds.size(), 1);
    // false here: the uninstall hides the progress window before the main window is enabled, the
    // opposite order to the install.
    EXPECT_EQ(enabling.progressShownWhenEnabled, QList<bool>({false}));
    EXPECT_TRUE(log.viewscript->toPlainText().isEmpty());
    EXPECT_FALSE(QFile::exists(root.file(QStringLiteral("yil/mod.yil"))));
}

// After a fatal line the main window is enabled again while the run still
// completes; the error box waits without holding up the program, and it is
// application-modal, so no second run can be started while it is up.
TEST_F(InstallerWindows, FailedRunShowsTheErrorBoxThenTheLog)
{
    QString title;
    QString text;
    bool mainEnabled = false;
    bool blocksTheMainWindow = false;
    bool noIcon = false;
    bool boxSeen = false;
    // Each property is read while the box is up, and OK is clicked so its event loop ends and the
    // run can finish.
    whenModal([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        ASSERT_NE(box, nullptr);
        boxSeen = true;
        title = box->windowTitle();
        text = box->text();
        noIcon = box->icon() == QMessageBox::NoIcon;
        mainEnabled = main.widget.isEnabled();
        blocksTheMainWindow = box->windowModality() == Qt::ApplicationModal;
        box->button(QMessageBox::Ok)->click();
    });
    ASSERT_TRUE(progress.installmod(
        main.gamePath(),
        package({{QStringLiteral("FILE_COPY"), {QStringLiteral("a.txt"), QStringLiteral("\\missing\\")}}},
                {{"A.TXT", "a"}}),
        QStringLiteral("General")));
    ASSERT_TRUE(settled());
    // The box and the log can come after the job and rebuild are over, so both are waited for
    // separately.
    ASSERT_TRUE(waitUntil([&] { return boxSeen && log.isVisible(); }));

    EXPECT_EQ(title, QStringLiteral("Error"));
    EXPECT_EQ(
        text,
        QStringLiteral("An error occured during this operation, installation logs will now be displayed..."));
    EXPECT_TRUE(noIcon);
    EXPECT_TRUE(mainEnabled);
    EXPECT_TRUE(blocksTheMainWindow);
    EXPECT_TRUE(log.isVisible());
    EXPECT_EQ(log.windowTitle(), QStringLiteral("Debug Info"));
    // A single "Installing..." line shows the failure did not start the run's log a second time.
    EXPECT_EQ(logLines().filter(QStringLiteral("Installing...")).size(), 1);
    EXPECT_TRUE(main.widget.isEnabled());
    EXPECT_FALSE(progress.isVisible());
}

// A GXT file whose table lacks its "TDAT" block: the player sees the
// format box while the run goes on, and the file is left as it was.
TEST_F(InstallerWindows, GxtFormatErrorShowsItsBoxDuringTheRun)
{
    // A valid table file is built, then its first "TDAT" is overwritten with "XDAT".
    QByteArray broken = gxtfiles::tableFile({{"MAIN", {{"ABC", QStringLiteral("Hi")}}, true}});
    broken.replace(broken.indexOf("TDAT"), 4, "XDAT");
    writeFile(main.gamePath() + QStringLiteral("/text/american.gxt"), broken);
    QString box;
    bool progressShown = false;
    bool answered = false;
    // The second whenModal is registered only after the format box is answered, so it catches the
    // log's error box that follows, not the format box again.
    whenModal([&](QWidget *modal) {
        auto *message = qobject_cast<QMessageBox *>(modal);
        ASSERT_NE(message, nullptr);
        box = message->windowTitle() + u'|' + message->text();
        progressShown = progress.isVisible();
        message->button(QMessageBox::Ok)->click();
        // The file is left as it is with an ERROR line, so the log's own
        // error box follows the run.
        whenModal([&](QWidget *next) {
            next->close();
            answered = true;
        });
    });
    ASSERT_TRUE(progress.installmod(main.gamePath(),
                                    package({{QStringLiteral("GXT_ADDKEY"),
                                              {QStringLiteral("\\text\\american.gxt"), QStringLiteral("MAIN"),
                                               QStringLiteral("KEY"), QStringLiteral("text")}}}),
                                    QStringLiteral("General")));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_EQ(box, QStringLiteral("ViceGXT|file format error"));
    EXPECT_TRUE(progressShown) << "the box comes while the run works";
    // The file's bytes must match the broken input exactly.
    EXPECT_EQ(testsupport::readFile(main.gamePath() + QStringLiteral("/text/american.gxt")), broken);
}

// The program ends when its main window closes, also while the log window
// is open after a failed run.
TEST_F(InstallerWindows, ClosingTheMainWindowEndsTheProgramWhileTheLogIsOpen)
{
    log.show();
    // The zero-delay shot closes the main window only once exec's loop is running; the stuck timer
    // ends the loop with 1 after 5 s, so a hang fails the test instead of blocking it.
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
    // The two windows and one child of each are checked, with the widget's object name traced on
    // failure.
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
    // The cars are added out of order; the list is expected in alphabetical order.
    for (const char *model : {"idaho", "landstal", "cheetah"})
        cars.addCar(QString::fromLatin1(model));
    QStringList shown;
    for (int i = 0; i < cars.ListBox1->count(); ++i)
        shown.append(cars.ListBox1->item(i)->text());
    EXPECT_EQ(shown,
              (QStringList{QStringLiteral("cheetah"), QStringLiteral("idaho"), QStringLiteral("landstal")}));

    QString selectedOnOpen;
    QStringList keptSelected;
    int itemHeight = 0;
    whenModal([&](QWidget *) {
        selectedOnOpen = cars.ListBox1->currentItem()->text();
        QListWidget *list = cars.ListBox1;
        // Row height in pixels, taken as the distance between the tops of the first two entries;
        // expected to be 13.
        itemHeight = list->visualItemRect(list->item(1)).top() - list->visualItemRect(list->item(0)).top();
        // Neither Ctrl+click on the chosen entry nor a click below the
        // entries leaves the list without a choice.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          list->visualItemRect(list->item(0)).center());
        keptSelected << (list->selectedItems().size() == 1 ? list->selectedItems().first()->text()
                                                           : QString());
        // A point 5 px above the viewport's bottom, below the three entries as long as the list is
        // taller than 39 px.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(20, list->viewport()->height() - 5));
        keptSelected << (list->selectedItems().size() == 1 ? list->selectedItems().first()->text()
                                                           : QString());
        // Row 1 then SpeedButton1 accepts the dialog with "idaho" as the choice.
        cars.ListBox1->setCurrentRow(1);
        cars.findChild<QToolButton *>(QStringLiteral("SpeedButton1"))->click();
    });
    EXPECT_EQ(cars.exec(), QDialog::Accepted);
    EXPECT_EQ(selectedOnOpen, QStringLiteral("cheetah"));
    EXPECT_EQ(keptSelected, QStringList({"cheetah", "cheetah"}));
    EXPECT_EQ(itemHeight, 13);
    EXPECT_EQ(cars.SelectedCar, QStringLiteral("idaho"));

    whenModal([&](QWidget *) {
        selectedOnOpen = cars.ListBox1->currentItem()->text();
        // Row 2 then SpeedButton2 rejects the dialog, and SelectedCar keeps "idaho" from the
        // accepted run.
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
    // With no cars added, SpeedButton1 leaves the dialog open; closing it then makes exec return
    // Rejected.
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
