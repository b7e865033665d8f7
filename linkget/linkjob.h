#pragma once

#include <QObject>
#include <QString>

class TForm2;

// KoxGet's one job: check the link, download the package into the program
// folder's package folder while the window shows the progress, start KOXM
// unless its main window is open, and end the program.
class LinkJob : public QObject
{
    Q_OBJECT
public:
    LinkJob(TForm2 &window, const QString &link, const QString &programFolder);

    void run();

private:
    void downloaded(const QString &error);
    void startManager();

    TForm2 &m_window;
    QString m_link;
    QString m_programFolder;
    bool m_notFound = false; // the server said it has no such package
};

// KoxGet's message boxes: one OK button, no icon. With KOX_TEST_BOXES=stderr
// in the environment the box is written to stderr as "<caption>: <text>"
// instead, so that tests can run the program without a player.
void showKoxGetBox(QWidget *owner, const QString &caption, const QString &text);
