#pragma once

#include <QString>
#include <memory>

// Keeps installs and uninstalls on one container folder apart, also between
// two running copies of the program: a run holds an exclusive lock on a file
// in the container folder for as long as it runs. The lock belongs to an open
// descriptor, so the system releases it when the process ends, however it
// ends; a started program (the game) does not inherit it.
class RunLock
{
public:
    // The text the player is shown when another run holds the lock.
    static QString busyMessage();
    // The lock file's name inside the container folder.
    static QString fileName();

    // Takes the lock of `containerFolder` without waiting. Throws KoxError
    // with busyMessage() when another run holds it, and "Cannot create file"
    // when the lock file cannot be made.
    explicit RunLock(const QString &containerFolder);
    ~RunLock();
    RunLock(const RunLock &) = delete;
    RunLock &operator=(const RunLock &) = delete;

    // As the constructor, but a lock held elsewhere gives no lock instead of
    // an error.
    static std::unique_ptr<RunLock> tryTake(const QString &containerFolder);

private:
    explicit RunLock(int descriptor) : m_descriptor(descriptor) {}

    int m_descriptor = -1;
};
