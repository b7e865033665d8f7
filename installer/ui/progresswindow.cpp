/*
 * Drives the progress window from the mod library's signals. jobStarted disables the main window
 * and shows this window centred over it. Progress signals move the bar, and log and script signals
 * go to the log window. jobFinished or fatalRaised enable the main window again and hide this one.
 * Questions from the job come up as boxes whose result goes back through answerQuestion.
 */
#include "installer/ui/progresswindow.h"

#include "installer/ui/debug.h"
#include "services/modlibrary.h"

#include <QMessageBox>
#include <QProgressBar>

TForm6::TForm6(ModLibrary *library, QWidget *mainWindow, Tdebug *log, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_library(library),
      m_main(mainWindow), m_log(log)
{
    setObjectName(QStringLiteral("Form6"));
    setWindowTitle(QStringLiteral("Please Wait..."));
    setFixedSize(347, 44);
    setModal(false);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(4, 8, 337, 25);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    connect(m_library, &ModLibrary::jobStarted, this, &TForm6::jobStarted);
    connect(m_library, &ModLibrary::logLine, m_log, &Tdebug::addLine);
    // The 0..100 range set above holds only until the job sends its own maximum.
    connect(m_library, &ModLibrary::progressRange, this,
            [this](int maximum) { ProgressBar1->setRange(0, maximum); });
    connect(m_library, &ModLibrary::progressPosition, ProgressBar1, &QProgressBar::setValue);
    connect(m_library, &ModLibrary::fatalRaised, this, &TForm6::fatalRaised);
    connect(m_library, &ModLibrary::scriptShown, m_log, &Tdebug::setScript);
    connect(m_library, &ModLibrary::questionAsked, this, &TForm6::questionAsked);
    connect(m_library, &ModLibrary::jobFinished, this, &TForm6::jobFinished);
}

bool TForm6::installmod(const QString &gamePath, const QString &packagePath, const QString &installedAs)
{
    return m_library->install(gamePath, packagePath, installedAs);
}

bool TForm6::uninstallmod(const QString &gamePath, const QString &containerPath)
{
    return m_library->uninstall(gamePath, containerPath);
}

void TForm6::showCentred()
{
    if (m_main) {
        const QRect area = m_main->frameGeometry();
        move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    }
    show();
    raise();
}

void TForm6::jobStarted()
{
    if (m_main)
        m_main->setEnabled(false);
    // This is set on every start, so the log, when it shows itself after an error line, centres on
    // the main window.
    m_log->setCentreOn(m_main);
    showCentred();
}

void TForm6::fatalRaised()
{
    if (m_main)
        m_main->setEnabled(true);
    hide();
}

void TForm6::jobFinished(bool installing)
{
    // The uninstall hides this window before the main window takes input
    // again, so no click reaches the main window under it.
    if (!installing)
        hide();
    if (m_main)
        m_main->setEnabled(true);
    // An install hides the window only here, after the main window is enabled again.
    hide();
}

void TForm6::questionAsked(const QString &caption, const QString &text)
{
    // A box of its own, owned by no window, as the format reader shows it.
    // The job waits for the answer; this thread does not.
    connect(openBox(nullptr, caption, text), &QMessageBox::finished, m_library, &ModLibrary::answerQuestion);
}
