#pragma once

// Additions to the interface agreed with the catalogue:
// - service(): the requests themselves, where KoxGet sets its user agent
//   "KOX Get" and keeps the body of a "KOX: 404 Not Found" reply out of the
//   package folder, and where KOXM's version check runs.
// - makeMainWindow(): KoxGet's one window is this dialog as a normal window.

#include "services/http/downloadservice.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QFrame;

// The download dialog: a view of the download service with a progress
// display and an Abort button. Waits by reacting to the service's signals;
// nothing here runs a loop of its own.
class TForm2 : public QDialog
{
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);
    ~TForm2() override;

    // The service that carries every request; it lives as long as the dialog.
    DownloadService *service() const { return m_service; }
    // Shows this dialog as a program's one window with `caption`: a normal
    // window with a minimise button, centred on the screen; closing it hides
    // it without stopping the request.
    void makeMainWindow(const QString &caption);

    // Fetches url into fileName through the service (an older file is never
    // deleted or replaced by a failure; a body over maxBytes is refused).
    // sender is disabled until the request has ended, then enabled and
    // focused; the dialog shows while it runs when showProgress. done is
    // called exactly once, on the GUI thread, after the windows are
    // restored. Returns false and calls nothing when a request is already
    // running.
    bool getfile(QWidget *sender, bool showProgress, const QString &url, const QString &fileName,
                 std::function<void(const GetFileResult &)> done, qint64 maxBytes = -1);
    bool busy() const;

protected:
    void reject() override;

private:
    void wiResponseReceived(qint64 received, qint64 chunk, const QString &headers);
    void SpeedButton1Click();
    void finish(const GetFileResult &result);

    QProgressBar *pb;
    QFrame *Panel1;
    QLabel *l_rec;
    QLabel *l_speed;
    QLabel *l_tleft;
    QPushButton *SpeedButton1;

    DownloadService *m_service;
    std::function<void(const GetFileResult &)> m_done;
    QPointer<QWidget> m_sender;
    // The size the latest reply announced: 100 until one did.
    qint64 m_maximum = 100;
    bool m_running = false;
    bool m_shown = false;
    bool m_mainWindow = false;
};
