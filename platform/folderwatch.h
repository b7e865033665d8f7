#pragma once

#include <QObject>
#include <QString>
#include <memory>

// Watches a folder tree and raises DirectoryChanged once per burst of
// file-name or creation changes anywhere below it (new folders included),
// on the thread the object lives on.
class TfisFileNotification : public QObject
{
    Q_OBJECT
public:
    explicit TfisFileNotification(QObject *parent = nullptr);
    ~TfisFileNotification() override;

    void setDirectory(const QString &directory);
    QString directory() const;
    void setSubtree(bool subtree);
    void Start();
    void Stop();
    bool isActive() const;

Q_SIGNALS:
    void DirectoryChanged();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
