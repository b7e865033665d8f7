#pragma once

#include <QObject>
#include <QString>
#include <memory>

// Watches a folder tree and raises DirectoryChanged once per burst of
// file-name or creation changes anywhere below it (new folders included),
// on the thread the object lives on. A burst ends after a short quiet
// spell; changes that never pause are still reported about once a second.
// Attribute changes of entries may raise it too.
class TfisFileNotification : public QObject
{
    Q_OBJECT
public:
    explicit TfisFileNotification(QObject *parent = nullptr);
    ~TfisFileNotification() override;

    void setDirectory(const QString &directory);
    QString directory() const;
    void setSubtree(bool subtree);
    void Start(); // throws KoxError when the directory is missing; restarts when changed while active
    void Stop();
    bool isActive() const;

Q_SIGNALS:
    void DirectoryChanged();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
