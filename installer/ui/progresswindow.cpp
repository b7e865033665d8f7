#include "installer/ui/progresswindow.h"

#include "installer/ui/debug.h"
#include "installer/ui/mainwindowlink.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QProgressBar>

TForm6::TForm6(MainWindowLink *mainWindow, Tdebug *log, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_main(mainWindow),
      m_log(log), m_engine(*this)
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
}

EngineFolders TForm6::folders() const
{
    return EngineFolders{m_main->gamePath(), m_main->yilDir(), m_main->tempDir()};
}

bool TForm6::installmod(const QString &gamePath, const QString &packagePath, const QString &installedAs)
{
    Q_UNUSED(gamePath);
    return m_engine.installmod(folders(), packagePath, installedAs);
}

bool TForm6::uninstallmod(const QString &gamePath, const QString &containerPath)
{
    Q_UNUSED(gamePath);
    return m_engine.uninstallmod(folders(), containerPath);
}

void TForm6::showCentred()
{
    if (QWidget *main = m_main->mainWindow()) {
        const QRect area = main->frameGeometry();
        move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    }
    show();
    raise();
}

void TForm6::logLine(const QString &line)
{
    m_log->addLine(line);
}

void TForm6::runStarted()
{
    if (QWidget *main = m_main->mainWindow())
        main->setEnabled(false);
    m_log->setCentreOn(m_main->mainWindow());
    showCentred();
}

void TForm6::progressRange(int maximum)
{
    ProgressBar1->setRange(0, maximum);
}

void TForm6::progressPosition(int position)
{
    ProgressBar1->setValue(position);
}

void TForm6::fatalRaised()
{
    if (QWidget *main = m_main->mainWindow())
        main->setEnabled(true);
    hide();
}

void TForm6::scriptShown(const QStringList &lines)
{
    m_log->setScript(lines);
}

void TForm6::packagesChanged()
{
    if (m_main->loadingFlag() == 0)
        m_main->rereadPackages();
}

void TForm6::runFinished()
{
    if (QWidget *main = m_main->mainWindow())
        main->setEnabled(true);
    hide();
}

void TForm6::pumpEvents()
{
    QCoreApplication::processEvents();
}

void TForm6::messageBox(const QString &caption, const QString &text)
{
    // A box of its own, owned by no window, as the format reader shows it.
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
    box.exec();
}
