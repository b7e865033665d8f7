#include "installer/ui/debug.h"

#include "platform/outersize.h"

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QShowEvent>
#include <QSplitter>
#include <QTextBlock>
#include <QVBoxLayout>

Tdebug::Tdebug(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("debug"));
    // A window beside the main window: closing the main window ends the
    // program even while the log is open.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("Debug Info"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    setFont(font);
    setOuterSize(this, QSize(415, 492));

    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(5);
    Splitter1->setChildrenCollapsible(false);

    output = new QPlainTextEdit(Splitter1);
    output->setObjectName(QStringLiteral("output"));
    output->setLineWrapMode(QPlainTextEdit::NoWrap);
    output->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    output->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont logFont(QStringLiteral("Tahoma"));
    logFont.setPointSize(8);
    output->setFont(logFont);

    viewscript = new QPlainTextEdit(Splitter1);
    viewscript->setObjectName(QStringLiteral("viewscript"));
    viewscript->setLineWrapMode(QPlainTextEdit::NoWrap);
    viewscript->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewscript->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    Splitter1->addWidget(output);
    Splitter1->addWidget(viewscript);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({245, 492 - 245 - 5});

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Splitter1);

    connect(output, &QPlainTextEdit::textChanged, this, &Tdebug::outputChange);
}

void Tdebug::addLine(const QString &text)
{
    output->appendPlainText(text);
}

void Tdebug::setScript(const QStringList &lines)
{
    viewscript->setPlainText(lines.join(u'\n'));
}

void Tdebug::outputChange()
{
    const QString lastLine = output->document()->lastBlock().text();
    if (!m_report.examine(lastLine))
        return;
    // The box waits for the player without holding up the lines that
    // follow; the log shows itself once the box is closed. The box comes up
    // over the main window: the log, its owner, may still be hidden where it
    // was made, at the screen's edge.
    QMessageBox *box = openBox(
        this, QStringLiteral("Error"),
        QStringLiteral("An error occured during this operation, installation logs will now be displayed..."),
        m_centreOn);
    connect(box, &QMessageBox::finished, this, [this] {
        if (!isVisible() && m_centreOn) {
            const QRect area = m_centreOn->frameGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
        show();
        raise();
    });
}

namespace {

// A message box that places itself over another window than its owner once
// it knows its size, before it reaches the screen.
class CentredBox : public QMessageBox
{
public:
    CentredBox(const QString &caption, const QString &text, QWidget *parent, QWidget *centreOn)
        : QMessageBox(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent), m_centreOn(centreOn)
    {
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        if (m_centreOn && !event->spontaneous())
            move(m_centreOn->geometry().center() - QPoint(width() / 2, height() / 2));
    }

private:
    QPointer<QWidget> m_centreOn;
};

} // namespace

QMessageBox *openBox(QWidget *parent, const QString &caption, const QString &text, QWidget *centreOn)
{
    auto *box = new CentredBox(caption, text, parent, centreOn);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    return box;
}
