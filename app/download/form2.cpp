/*
 * Runs one download at a time through a DownloadService and shows it in a small dialog. getfile
 * sets m_running, stores the completion callback, disables the sender and starts the service. The
 * service's progress signal reaches wiResponseReceived, which turns the counts into bar and label
 * text through progressLines. Its fileFinished signal reaches finish, which clears the running
 * state, restores the sender and hands the result to the callback. getfile, the Abort button,
 * finish and reject all decide what to do from m_running.
 */
#include "app/download/form2.h"

#include "app/download/progresstext.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <chrono>

namespace {

// The time of the latest progress notification, kept for the whole run
// (not per request), in nanoseconds of the steady clock.
qint64 previousNotice = 0;

// Returns the seconds since the previous call and records the current time. The first call of a
// run therefore measures from the steady clock's epoch; calls made 0.25 s apart return 0.25.
double secondsSincePreviousNotice()
{
    const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    const double interval = double(now - previousNotice) / 1e9;
    previousNotice = now;
    return interval;
}

// Every line is 321×16 at a left margin of 8, so the three lines sit 16 pixels apart (tops 8, 24
// and 40).
QLabel *addLine(QWidget *parent, const char *name, const QString &text, int top)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(8, top, 321, 16);
    return label;
}

} // namespace

// Only a title bar is asked for, with no close or minimise hint. The service is a child of the
// dialog and is deleted with it.
TForm2::TForm2(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_service(new DownloadService(this))
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Please Wait..."));
    setFixedSize(345, 123);

    pb = new QProgressBar(this);
    pb->setObjectName(QStringLiteral("pb"));
    pb->setGeometry(4, 4, 337, 21);
    // The bar starts at 0..100; each notice that is shown replaces the range with the announced
    // size.
    pb->setRange(0, 100);
    pb->setValue(0);
    pb->setTextVisible(false);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(4, 28, 337, 89);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    l_rec = addLine(Panel1, "l_rec", QStringLiteral("Status"), 8);
    l_speed = addLine(Panel1, "l_speed", QStringLiteral("Speed "), 24);
    l_tleft = addLine(Panel1, "l_tleft", QStringLiteral("Time"), 40);

    SpeedButton1 = new QPushButton(QStringLiteral("Abort"), Panel1);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setGeometry(260, 60, 73, 25);
    SpeedButton1->setFlat(true);
    SpeedButton1->setAutoDefault(false);
    connect(SpeedButton1, &QPushButton::clicked, this, &TForm2::SpeedButton1Click);

    connect(m_service, &DownloadService::progress, this, &TForm2::wiResponseReceived);
    connect(m_service, &DownloadService::fileFinished, this, &TForm2::finish);
}

TForm2::~TForm2() = default;

void TForm2::makeMainWindow(const QString &caption)
{
    // Set first: from now on getfile never shows or hides the window, and reject lets a close hide
    // it even during a request.
    m_mainWindow = true;
    // In Qt, changing window flags hides the widget, so the caller has to show it again
    // afterwards.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(caption);
    l_rec->clear();
    l_speed->clear();
    l_tleft->clear();
    // With no primary screen, the window keeps its position.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

bool TForm2::busy() const
{
    return m_running;
}

bool TForm2::getfile(QWidget *sender, bool showProgress, const QString &url, const QString &fileName,
                     std::function<void(const GetFileResult &)> done, qint64 maxBytes)
{
    // The service is checked as well, because requests can reach it through service() without
    // passing here.
    if (m_running || m_service->busy())
        return false;
    // The callback is moved in only after the busy check, so a refused call leaves the caller's
    // callback untouched.
    m_running = true;
    m_done = std::move(done);
    l_rec->clear();
    l_speed->clear();
    l_tleft->clear();
    pb->setValue(pb->minimum());

    // m_sender is a QPointer, so finish skips a sender destroyed during the download.
    m_sender = sender;
    if (sender)
        sender->setEnabled(false);
    // A window may stay enabled under a disabled parent, and the Abort
    // button must.
    setEnabled(true);
    m_shown = showProgress && !m_mainWindow;
    if (m_shown) {
        // The dialog is centred over its parent's frame; without a parent it stays where it was.
        if (QWidget *over = parentWidget())
            move(over->frameGeometry().center() - rect().center());
        show();
    }
    // Started last, once every field is set, so a fileFinished signal finds m_running and m_done
    // in place whenever it arrives.
    m_service->getfile(url, fileName, maxBytes);
    return true;
}

void TForm2::wiResponseReceived(qint64 received, qint64 chunk, const QString &headers)
{
    // Measured on every notice, including one that shows nothing, so the next interval counts only
    // from this notice.
    const double interval = secondsSincePreviousNotice();
    // A reply without a usable Content-Length keeps the previous maximum, so a size announced once
    // holds for the rest of the body.
    m_maximum = progressMaximum(headers, m_maximum);
    const ProgressLines lines = progressLines(received, m_maximum, chunk, interval);
    // While the maximum does not exceed the chunk, nothing is updated; for example, the default
    // 100 against a first chunk of 4096 bytes.
    if (!lines.show)
        return;
    pb->setRange(0, lines.barMaximum);
    pb->setValue(lines.position);
    l_rec->setText(lines.received);
    if (!lines.speed.isEmpty())
        l_speed->setText(lines.speed);
    if (!lines.timeLeft.isEmpty())
        l_tleft->setText(lines.timeLeft);
}

// Only asks the service to stop. Hiding the dialog and running the callback happen later, in
// finish, when the service reports the end.
void TForm2::SpeedButton1Click()
{
    if (m_running)
        m_service->abort();
}

void TForm2::finish(const GetFileResult &result)
{
    // A result that arrives while no request of this dialog is running is dropped.
    if (!m_running)
        return;
    m_running = false;
    if (m_shown)
        hide();
    m_shown = false;
    if (QWidget *sender = m_sender) {
        sender->setEnabled(true);
        sender->setFocus();
    }
    m_sender = nullptr;
    // m_done is emptied and m_running cleared before the call. A callback that starts a new
    // getfile is accepted, and its own callback is not wiped afterwards.
    if (auto done = std::exchange(m_done, nullptr))
        done(result);
}

void TForm2::reject()
{
    // Only Abort ends a running download; KoxGet's window may be closed
    // meanwhile, and the download goes on without it.
    if (m_running && !m_mainWindow)
        return;
    QDialog::reject();
}
