#pragma once

#include <QIcon>
#include <QList>
#include <QObject>

// The main window's small state pictures, shared by the local mod list and
// the catalogue list: index 0 a green square (installed or online), index 1
// a grey square (not installed, or local).
class TImageList : public QObject
{
    Q_OBJECT
public:
    explicit TImageList(QObject *parent = nullptr);

    int count() const { return int(m_icons.size()); }
    // An empty icon for an index out of range.
    QIcon icon(int index) const;

private:
    QList<QIcon> m_icons;
};
