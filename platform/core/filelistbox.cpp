#include "platform/core/filelistbox.h"

#include "platform/core/error.h"

#include <QDir>

TFileListBox::TFileListBox(QObject *parent) : QObject(parent) {}

void TFileListBox::setDirectory(const QString &directory)
{
    if (!QFileInfo(directory).isDir())
        throw KoxError(QStringLiteral("Invalid path: %1").arg(directory));
    m_directory = directory;
    Update();
}

void TFileListBox::Update()
{
    if (m_directory.isEmpty())
        return;
    // Sorted by name so that the rows come in a stable order; the mask's
    // letters match either case, as they do on the game's file system.
    QDir dir(m_directory);
    m_items =
        dir.entryList({m_mask}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
    Q_EMIT Change();
}
