#pragma once

// Additions to the interface agreed with the catalogue:
// - setUserAgent(): KoxGet sends "KOX Get".
// - setResponseCheck(): KoxGet keeps the body of a "KOX: 404 Not Found"
//   reply out of the package folder.
// - makeMainWindow(): KoxGet's one window is this dialog as a normal window.

#include "services/http/advhttp.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QFrame;

struct HttpProxySettings
{
    bool enabled = false;
    QString address;
    QString port;
    QString userName;
    QString password;
};

struct GetFileResult
{
    bool ok = false; // completed with a 2xx status; the body is in place under fileName
    int status = 0;  // HTTP status, 0 when none arrived
    QString error;   // non-empty: a message for the default error box
};

// Turns the Settings page's proxy fields into the client's proxy. Throws
// KoxError "'%s' is not a valid integer value" for a port that is not a
// whole number from 0 to 65535; port 0 stands for the usual HTTP port 80.
TAdvHttp::Proxy proxyFromSettings(const HttpProxySettings &settings);

// The download dialog: fetches files with a progress display and an Abort
// button, and header texts for the version check. Waits by reacting to the
// client's events; nothing here runs a loop of its own.
class TForm2 : public QDialog
{
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);
    ~TForm2() override;

    // Read anew for every getfile; KOXM passes the Settings page's values,
    // KoxGet none.
    void setProxyProvider(std::function<HttpProxySettings()> provider);
    void setUserAgent(const QString &userAgent);
    // Asked when a 2xx reply has completed, with its header text, before its
    // body is put in place; false keeps the body out and fails the request.
    void setResponseCheck(std::function<bool(const QString &header)> check);
    // Shows this dialog as a program's one window with `caption`: a normal
    // window with a minimise button, centred on the screen; closing it hides
    // it without stopping the request.
    void makeMainWindow(const QString &caption);

    // Starts fetching url into fileName (through a temporary file beside it,
    // renamed into place only on a completed 2xx reply; an older file is
    // never deleted or replaced by a failure). sender is disabled until the
    // request has ended, then enabled and focused; the dialog shows while it
    // runs when showProgress. done is called exactly once, on the GUI
    // thread, after the windows are restored. Returns false and calls
    // nothing when a request is already running.
    bool getfile(QWidget *sender, bool showProgress, const QString &url, const QString &fileName,
                 std::function<void(const GetFileResult &)> done);
    // Fetches url and calls done with the response's header text (status
    // line first, each line ended by CR LF), empty after a failure. Returns
    // false when a header request is already running.
    bool getheader(const QString &url, std::function<void(const QString &header)> done);
    bool busy() const;

protected:
    void reject() override;

private:
    void wiResponseReceived();
    void setincommingfilesize();
    void wiRequestComplete();
    void wiFailed(HttpFailure failure, const QString &message);
    void SpeedButton1Click();
    void finish(const GetFileResult &result);

    QProgressBar *pb;
    QFrame *Panel1;
    QLabel *l_rec;
    QLabel *l_speed;
    QLabel *l_tleft;
    QPushButton *SpeedButton1;

    TAdvHttp *wi;
    TAdvHttp *AdvHttp1;

    std::function<HttpProxySettings()> m_proxyProvider;
    std::function<bool(const QString &)> m_responseCheck;
    std::function<void(const GetFileResult &)> m_done;
    std::function<void(const QString &)> m_headerDone;
    QPointer<QWidget> m_sender;
    quint64 m_request = 0;
    bool m_running = false;
    bool m_shown = false;
    bool m_mainWindow = false;
};
