#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// A hidden list of the file names in one folder that match a mask: the
// program's folder scanner. Every read replaces the items and raises
// Change(), also when nothing differs.
class TFileListBox : public QObject
{
    Q_OBJECT
public:
    explicit TFileListBox(QObject *parent = nullptr);

    void setMask(const QString &mask) { m_mask = mask; }
    QString mask() const { return m_mask; }

    // Points the list at `directory` and reads it at once. Throws KoxError
    // when the folder does not exist; the list is then unchanged.
    void setDirectory(const QString &directory);
    QString directory() const { return m_directory; }

    // Reads the folder again.
    void Update();

    const QStringList &items() const { return m_items; }

Q_SIGNALS:
    void Change();

private:
    QString m_directory;
    QString m_mask = QStringLiteral("*.*");
    QStringList m_items;
};
