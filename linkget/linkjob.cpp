#include "linkget/linkjob.h"

#include "app/download/form2.h"
#include "linkget/downloadlink.h"
#include "platform/core/settingsstore.h"
#include "platform/programstart.h"
#include "platform/windowlookup.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <cstdio>

namespace {

const QString errorCaption = QStringLiteral("KOXGet - Error");

// A box is as wide as its text, and a window manager cuts a longer caption
// down to what the title bar leaves beside its buttons; a short text such as
// "Invalid request" lost most of "KOXGet - Error". The box is made wide
// enough for the caption in a bold title font and three title buttons.
void widenForCaption(QMessageBox &box)
{
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    constexpr int titleButtons = 3 * 32 + 32;
    const int wanted = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + titleButtons;
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(),
                      0, 1, grid->columnCount());
}

} // namespace

void showKoxGetBox(QWidget *owner, const QString &caption, const QString &text)
{
    if (qEnvironmentVariable("KOX_TEST_BOXES") == u"stderr") {
        std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
        std::fflush(stderr);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
    widenForCaption(box);
    box.exec();
}

LinkJob::LinkJob(TForm2 &window, const QString &link, const QString &programFolder)
    : m_window(window), m_link(link), m_programFolder(programFolder)
{
}

void LinkJob::run()
{
    const std::optional<QString> id = packageIdFromLink(m_link);
    if (!id) {
        showKoxGetBox(&m_window, errorCaption, QStringLiteral("Invalid request"));
        QCoreApplication::quit();
        return;
    }
    m_window.service()->setResponseCheck([this](const QString &header) {
        m_notFound = header.contains(QStringLiteral("KOX: 404 Not Found"));
        return !m_notFound;
    });
    const QString fileName = m_programFolder + QStringLiteral("/mods/kox/") + *id + QStringLiteral(".kox");
    m_window.getfile(nullptr, false, downloadUrl(SettingsStore::webServer(), *id), fileName,
                     [this](const GetFileResult &result) { downloaded(result.error); });
}

void LinkJob::downloaded(const QString &error)
{
    if (m_notFound)
        showKoxGetBox(&m_window, errorCaption, QStringLiteral("Error Mod not found in database"));
    if (!error.isEmpty()) {
        // The package could not be written: the player reads why, and
        // KoxGet ends when its window is closed.
        showKoxGetBox(&m_window, QApplication::applicationName(), error);
        if (!m_window.isVisible()) {
            QCoreApplication::quit();
            return;
        }
        connect(&m_window, &QDialog::finished, qApp, &QCoreApplication::quit);
        return;
    }
    startManager();
    QCoreApplication::quit();
}

void LinkJob::startManager()
{
    // KOXM's main window is titled "Pelmora v<version>".
    if (findTopLevelWindow(QStringLiteral("Pelmora"), TitleMatch::Prefix))
        return;
    startProgram(m_programFolder + QStringLiteral("/KOXM"), {}, m_programFolder);
}
