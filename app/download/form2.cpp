#include "app/download/form2.h"

#include "app/download/progresstext.h"
#include "platform/core/error.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <chrono>

namespace {

// The time of the latest progress notification, kept for the whole run
// (not per request), in nanoseconds of the steady clock.
qint64 previousNotice = 0;

double secondsSincePreviousNotice()
{
    const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    const double interval = double(now - previousNotice) / 1e9;
    previousNotice = now;
    return interval;
}

QLabel *addLine(QWidget *parent, const char *name, const QString &text, int top)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(8, top, 321, 16);
    return label;
}

} // namespace

TAdvHttp::Proxy proxyFromSettings(const HttpProxySettings &settings)
{
    TAdvHttp::Proxy proxy;
    if (!settings.enabled)
        return proxy;
    bool ok = false;
    const int port = settings.port.toInt(&ok, 10);
    if (!ok || port < 0 || port > 65535)
        throw KoxError(QStringLiteral("'%1' is not a valid integer value").arg(settings.port));
    if (settings.address.trimmed().isEmpty())
        return proxy;
    proxy.host = settings.address.trimmed();
    proxy.port = quint16(port == 0 ? 80 : port);
    proxy.userName = settings.userName;
    proxy.password = settings.password;
    return proxy;
}

TForm2::TForm2(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint), wi(new TAdvHttp(this)),
      AdvHttp1(new TAdvHttp(this))
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Please Wait..."));
    setFixedSize(345, 123);

    pb = new QProgressBar(this);
    pb->setObjectName(QStringLiteral("pb"));
    pb->setGeometry(4, 4, 337, 21);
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

    connect(wi, &TAdvHttp::responseReceived, this, &TForm2::wiResponseReceived);
    connect(wi, &TAdvHttp::requestComplete, this, &TForm2::wiRequestComplete);
    connect(wi, &TAdvHttp::requestFailed, this, &TForm2::wiFailed);

    connect(AdvHttp1, &TAdvHttp::requestComplete, this, [this] {
        if (auto done = std::exchange(m_headerDone, nullptr))
            done(AdvHttp1->responseHeaders());
    });
    connect(AdvHttp1, &TAdvHttp::requestFailed, this, [this](HttpFailure failure) {
        // A reply that asked for credentials did arrive; only a request that
        // reached no server has no header text.
        const QString header = failure == HttpFailure::Network ? QString() : AdvHttp1->responseHeaders();
        if (auto done = std::exchange(m_headerDone, nullptr))
            done(header);
    });
}

TForm2::~TForm2() = default;

void TForm2::setProxyProvider(std::function<HttpProxySettings()> provider)
{
    m_proxyProvider = std::move(provider);
}

void TForm2::setUserAgent(const QString &userAgent)
{
    wi->setUserAgent(userAgent);
    AdvHttp1->setUserAgent(userAgent);
}

void TForm2::setResponseCheck(std::function<bool(const QString &)> check)
{
    m_responseCheck = std::move(check);
}

void TForm2::makeMainWindow(const QString &caption)
{
    m_mainWindow = true;
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(caption);
    l_rec->clear();
    l_speed->clear();
    l_tleft->clear();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

bool TForm2::busy() const
{
    return m_running;
}

bool TForm2::getfile(QWidget *sender, bool showProgress, const QString &url, const QString &fileName,
                     std::function<void(const GetFileResult &)> done)
{
    if (m_running)
        return false;
    m_running = true;
    const quint64 request = ++m_request;
    m_done = std::move(done);
    l_rec->clear();
    l_speed->clear();
    l_tleft->clear();
    pb->setValue(pb->minimum());

    m_sender = sender;
    if (sender)
        sender->setEnabled(false);
    // A window may stay enabled under a disabled parent, and the Abort
    // button must.
    setEnabled(true);
    m_shown = showProgress && !m_mainWindow;
    if (m_shown) {
        if (QWidget *over = parentWidget())
            move(over->frameGeometry().center() - rect().center());
        show();
    }

    try {
        wi->setProxy(m_proxyProvider ? proxyFromSettings(m_proxyProvider()) : TAdvHttp::Proxy());
        wi->setURL(url);
        wi->setBodyFile(fileName);
        wi->execute();
    } catch (const std::exception &error) {
        GetFileResult result;
        result.error = exceptionMessage(error);
        QTimer::singleShot(0, this, [this, request, result] {
            if (m_running && m_request == request)
                finish(result);
        });
    }
    return true;
}

bool TForm2::getheader(const QString &url, std::function<void(const QString &)> done)
{
    if (m_headerDone || AdvHttp1->busy())
        return false;
    m_headerDone = std::move(done);
    try {
        AdvHttp1->setURL(url);
        AdvHttp1->execute();
    } catch (const std::exception &) {
        QTimer::singleShot(0, this, [this] {
            if (auto done = std::exchange(m_headerDone, nullptr))
                done(QString());
        });
    }
    return true;
}

void TForm2::wiResponseReceived()
{
    const double interval = secondsSincePreviousNotice();
    setincommingfilesize();
    const ProgressLines lines =
        progressLines(wi->bytesReceived(), pb->maximum(), wi->lastChunkSize(), interval);
    if (!lines.show)
        return;
    pb->setValue(lines.position);
    l_rec->setText(lines.received);
    if (!lines.speed.isEmpty())
        l_speed->setText(lines.speed);
    if (!lines.timeLeft.isEmpty())
        l_tleft->setText(lines.timeLeft);
}

void TForm2::setincommingfilesize()
{
    pb->setMaximum(progressMaximum(wi->responseHeaders(), pb->maximum()));
}

void TForm2::wiRequestComplete()
{
    GetFileResult result;
    result.status = wi->status();
    const bool accepted = !m_responseCheck || m_responseCheck(wi->responseHeaders());
    if (accepted && result.status >= 200 && result.status < 300) {
        try {
            wi->keepBody();
            result.ok = true;
        } catch (const std::exception &error) {
            result.error = exceptionMessage(error);
        }
    }
    finish(result);
}

void TForm2::wiFailed(HttpFailure failure, const QString &message)
{
    GetFileResult result;
    result.status = wi->status();
    if (failure == HttpFailure::Write)
        result.error = message;
    finish(result);
}

void TForm2::SpeedButton1Click()
{
    if (!m_running || !wi->busy())
        return;
    wi->abort();
    GetFileResult result;
    result.status = wi->status();
    finish(result);
}

void TForm2::finish(const GetFileResult &result)
{
    m_running = false;
    if (m_shown)
        hide();
    m_shown = false;
    if (QWidget *sender = m_sender) {
        sender->setEnabled(true);
        sender->setFocus();
    }
    m_sender = nullptr;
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
