/*
 * Builds the chat widgets (tab strip, log view, user list and input line) and keeps them in step
 * with an IrcSession through its signals. m_tabs runs parallel to the session's channel list,
 * inserted and removed at the indices the signals report, and tab clicks, double-clicks and typed
 * lines go back to the session by index or name. Log updates are coalesced through scheduleRefresh
 * into one queued showactive, which either reloads the view or appends only the lines added since
 * m_shownAppended. ChatLogHighlighter colours each block by the log line it shows, found through
 * shownChannel.
 */
#include "chat/ui/chatpage.h"

#include "app/messagebox.h"
#include "platform/core/codepage1252.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QColor colourOf(IrcColour colour)
{
    switch (colour) {
    case IrcColour::Black:
        return QColor(0, 0, 0);
    case IrcColour::Blue:
        return QColor(0, 0, 255);
    case IrcColour::Fuchsia:
        return QColor(255, 0, 255);
    case IrcColour::Red:
        return QColor(255, 0, 0);
    case IrcColour::Green:
        return QColor(0, 128, 0);
    case IrcColour::Grey:
        return QColor(128, 128, 128);
    case IrcColour::Silver:
        return QColor(192, 192, 192);
    }
    // Reached only for a value outside the enumeration, which is shown black.
    return QColor(0, 0, 0);
}

// Bytes from the network as plain characters; control bytes would end a
// block of the view or show as nothing, so they become spaces.
QString displayText(const QByteArray &bytes)
{
    // Both ranges of control characters become spaces, C0 below 0x20 and the C1 range 0x7F to
    // 0x9F; in the C1 range only characters whose category is a control are replaced.
    QString text = fromCp1252(bytes);
    for (QChar &c : text)
        if (c.unicode() < 0x20 ||
            (c.unicode() >= 0x7F && c.unicode() < 0xA0 && c.category() == QChar::Other_Control))
            c = u' ';
    return text;
}

QString joinedLines(const IrcLog &log, qsizetype from)
{
    QString text;
    for (qsizetype i = from; i < log.size(); ++i) {
        if (i > from)
            text += u'\n';
        text += displayText(log.at(i).text);
    }
    return text;
}

} // namespace

// Colours each block of the view by its log line, so the view holds plain
// text only and a long log is filled in one insertion.
class ChatLogHighlighter : public QSyntaxHighlighter
{
public:
    ChatLogHighlighter(ChatPage *page, QTextDocument *document) : QSyntaxHighlighter(document), m_page(page)
    {
    }

protected:
    void highlightBlock(const QString &text) override
    {
        const TIRCChannel *channel = m_page->shownChannel();
        if (!channel)
            return;
        // The view holds the newest lines of the log, and while lines are
        // added it briefly holds more blocks than the scrollback: count from
        // the end.
        const qsizetype line = currentBlock().blockNumber() + channel->log.size() - document()->blockCount();
        if (line < 0 || line >= channel->log.size())
            return;
        QTextCharFormat format;
        format.setForeground(colourOf(channel->log.at(line).colour));
        setFormat(0, int(text.size()), format);
    }

private:
    ChatPage *m_page;
};

ChatPage::ChatPage(QWidget *ircPanel, IrcSession *session) : QWidget(ircPanel), m_session(session)
{
    setObjectName(QStringLiteral("ChatPage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);

    // The tabs sit at fixed places on the strip; those past its right edge
    // are cut off, they never scroll or wrap.
    IRC_CL = new QWidget(this);
    IRC_CL->setObjectName(QStringLiteral("IRC_CL"));
    IRC_CL->setFixedHeight(28);
    column->addWidget(IRC_CL);

    auto *middle = new QHBoxLayout;
    middle->setContentsMargins(1, 0, 0, 0);
    middle->setSpacing(1);
    IRC_text = new QPlainTextEdit(this);
    IRC_text->setObjectName(QStringLiteral("IRC_text"));
    IRC_text->setFrameStyle(QFrame::NoFrame);
    IRC_text->setReadOnly(true);
    IRC_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    IRC_text->setPlainText(QStringLiteral("Connecting to chat..."));
    // Matches the log's scrollback, so the view drops its oldest blocks exactly when the log drops
    // its oldest lines.
    IRC_text->setMaximumBlockCount(int(kIrcScrollback));
    new ChatLogHighlighter(this, IRC_text->document()); // owned by the document
    middle->addWidget(IRC_text, 1);

    IRC_userlist = new QListWidget(this);
    IRC_userlist->setObjectName(QStringLiteral("IRC_userlist"));
    IRC_userlist->setFrameStyle(QFrame::NoFrame);
    IRC_userlist->setFixedWidth(87);
    IRC_userlist->setSortingEnabled(true);
    IRC_userlist->setUniformItemSizes(true);
    IRC_userlist->setStyleSheet(QStringLiteral("QListWidget::item { height: 13px; }"));
    middle->addWidget(IRC_userlist);
    column->addLayout(middle, 1);

    IRC_input = new QLineEdit(this);
    IRC_input->setObjectName(QStringLiteral("IRC_input"));
    IRC_input->setFrame(false);
    IRC_input->setFixedHeight(20);
    QFont inputFont(QStringLiteral("Tahoma"));
    inputFont.setPixelSize(11);
    IRC_input->setFont(inputFont);
    // Typed lines are taken on key release, through eventFilter.
    IRC_input->installEventFilter(this);
    column->addWidget(IRC_input);

    m_tabGroup = new QButtonGroup(this);
    m_tabGroup->setExclusive(true);

    connect(IRC_text, &QPlainTextEdit::selectionChanged, this, &ChatPage::IRC_textSelectionChange);
    // Releases on the view complete a drag-selection copy (IRC_textSelectionChange).
    IRC_text->viewport()->installEventFilter(this);
    // Any double-click in the list counts, on an entry or not.
    IRC_userlist->viewport()->installEventFilter(this);

    connect(session, &IrcSession::channelAdded, this, &ChatPage::channelAdded);
    connect(session, &IrcSession::channelRemoved, this, &ChatPage::channelRemoved);
    connect(session, &IrcSession::activeChanged, this, &ChatPage::activeChanged);
    connect(session, &IrcSession::unreadChanged, this, &ChatPage::unreadChanged);
    connect(session, &IrcSession::viewRefreshRequested, this, &ChatPage::scheduleRefresh);
    connect(session, &IrcSession::statusLine, this, &ChatPage::statusLine);
    // Shown from the event loop, not from inside the socket's error report.
    connect(
        session, &IrcSession::connectionFailed, this,
        [](const QString &message) { showDefaultError(message); }, Qt::QueuedConnection);

    // The page puts itself into the panel's layout when the panel has one.
    if (QLayout *pageLayout = ircPanel->layout())
        pageLayout->addWidget(this);
}

ChatPage::~ChatPage() = default;

const TIRCChannel *ChatPage::shownChannel() const
{
    // 0 means nothing from the session is shown, as when only the startup text or status lines are
    // in the view.
    if (m_shownId == 0)
        return nullptr;
    // Looked up by id, not by index, because removing a record shifts the indices of those after
    // it.
    for (const TIRCChannel &channel : m_session->channels())
        if (channel.id == m_shownId)
            return &channel;
    return nullptr;
}

void ChatPage::channelAdded(int index)
{
    const TIRCChannel &channel = m_session->channels().at(index);
    auto *tab = new QToolButton(IRC_CL);
    tab->setObjectName(QStringLiteral("tab_") + displayText(channel.name));
    // A nick's "&" is shown, not taken for a shortcut mark.
    tab->setText(displayText(channel.name).replace(u'&', QStringLiteral("&&")));
    tab->setCheckable(true);
    tab->setAutoRaise(true);
    m_tabGroup->addButton(tab);
    tab->installEventFilter(this);
    connect(tab, &QToolButton::clicked, this, [this, tab] { defaulticonClick(tab); });
    // Inserted at the session's index, so m_tabs.at(i) stays the tab of the session's record i.
    m_tabs.insert(index, tab);
    placeTabs();
    tab->show();
}

void ChatPage::channelRemoved(int index)
{
    QToolButton *tab = m_tabs.takeAt(index);
    m_tabGroup->removeButton(tab);
    tab->hide();
    if (m_doubleClickedTab == tab)
        m_doubleClickedTab = nullptr;
    // Deletion waits for the event loop, as the removal may run while the tab's own mouse handling
    // is still pending.
    tab->deleteLater();
    placeTabs();
}

void ChatPage::placeTabs()
{
    int left = 4;
    for (QToolButton *tab : m_tabs) {
        // Tab i sits at x = 4 + 80 * i with width 77: the fourth tab (i = 3) spans 244 to 321.
        tab->setGeometry(left, 4, 77, 22);
        left += 80;
    }
}

void ChatPage::activeChanged(int index)
{
    if (index >= 0 && index < m_tabs.size())
        m_tabs.at(index)->setChecked(true);
}

void ChatPage::unreadChanged(int index)
{
    QToolButton *tab = m_tabs.at(index);
    QPalette palette = tab->palette();
    palette.setColor(QPalette::ButtonText,
                     m_session->channels().at(index).unread ? QColor(255, 0, 0) : QColor(0, 0, 0));
    tab->setPalette(palette);
}

void ChatPage::scheduleRefresh()
{
    // Lines of one read arrive together; the view takes them in one go.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    // Any number of refresh requests before the event loop runs again end in one showactive.
    QMetaObject::invokeMethod(this, &ChatPage::showactive, Qt::QueuedConnection);
}

void ChatPage::showactive()
{
    m_refreshQueued = false;
    const int active = m_session->activeIndex();
    if (active < 0)
        return;
    const TIRCChannel &channel = m_session->channels().at(active);
    m_refreshing = true;
    // Unsigned; when appended() is below m_shownAppended the second condition already forces a
    // reload, so the wrapped value is not used.
    const quint64 added = channel.log.appended() - m_shownAppended;
    if (channel.id != m_shownId || channel.log.appended() < m_shownAppended ||
        (added > 0 && added >= quint64(channel.log.size()))) {
        m_shownId = channel.id;
        IRC_text->setPlainText(joinedLines(channel.log, 0));
    } else if (added > 0) {
        // The view drops as many of its oldest lines as the log did.
        QTextCursor end(IRC_text->document());
        end.movePosition(QTextCursor::End);
        // A view that held no lines yet gets no leading line break: shown 100, now 103 appends log
        // lines size - 3 to size - 1 after a "\n".
        end.insertText((m_shownAppended > 0 ? QStringLiteral("\n") : QString()) +
                       joinedLines(channel.log, channel.log.size() - qsizetype(added)));
    }
    m_shownAppended = channel.log.appended();
    IRC_text->moveCursor(QTextCursor::End);
    IRC_text->ensureCursorVisible();
    // While this flag is set, cursor moves made here don't count as the player selecting text.
    m_refreshing = false;

    if (m_shownUsers != channel.users) {
        m_shownUsers = channel.users;
        IRC_userlist->clear();
        for (const QByteArray &user : channel.users) {
            auto *item = new QListWidgetItem(displayText(user));
            // The raw nick bytes are kept with the item, so a double-click opens a record under
            // exactly the name the server sent.
            item->setData(Qt::UserRole, user);
            IRC_userlist->addItem(item);
        }
    }
}

void ChatPage::statusLine(IrcColour colour, const QByteArray &text)
{
    QTextCursor end(IRC_text->document());
    end.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(colourOf(colour));
    // The colour is set on the inserted text itself; with no record shown the highlighter leaves
    // these blocks alone.
    end.insertText(u'\n' + displayText(text), format);
}

void ChatPage::defaulticonClick(QToolButton *tab)
{
    m_session->clickTab(int(m_tabs.indexOf(tab)));
}

void ChatPage::defaulticondblClick(const QByteArray &name)
{
    // delchannel ignores record 0 and unknown names.
    m_session->delchannel(name);
    m_session->showactive();
}

void ChatPage::IRC_textSelectionChange()
{
    if (m_refreshing)
        return;
    // While the mouse drags out a selection it is copied when the button
    // comes up, so that the selection can grow first.
    if (QApplication::mouseButtons() & Qt::LeftButton) {
        m_copyOnRelease = true;
        return;
    }
    QTextCursor cursor = IRC_text->textCursor();
    if (!cursor.hasSelection())
        return;
    // selectedText marks block breaks with U+2029, turned into "\n" for the clipboard.
    QApplication::clipboard()->setText(cursor.selectedText().replace(QChar::ParagraphSeparator, u'\n'));
    // Collapsing the selection to its start clears the highlight; the selectionChanged this raises
    // finds no selection and stops.
    cursor.setPosition(cursor.selectionStart());
    IRC_text->setTextCursor(cursor);
}

void ChatPage::IRC_userlistDblClick()
{
    QListWidgetItem *item = IRC_userlist->currentItem();
    if (item && item->isSelected()) {
        const QByteArray entry = item->data(Qt::UserRole).toByteArray();
        m_session->userlistDblClick(&entry);
    } else {
        m_session->userlistDblClick(nullptr);
    }
}

bool ChatPage::IRC_inputKeyUp(int key)
{
    // Returning false lets every other key, and Enter on an empty input, reach the line edit.
    if ((key != Qt::Key_Return && key != Qt::Key_Enter) || IRC_input->text().isEmpty())
        return false;
    // The typed text is encoded as Windows-1252 bytes before it reaches the session.
    m_session->typedLine(toCp1252(IRC_input->text()));
    IRC_input->clear();
    return true;
}

void ChatPage::removeDoubleClickedTab()
{
    // The tab goes only after its own handling of the mouse has ended, the
    // release of the button included.
    if (!m_doubleClickedTab || QApplication::mouseButtons() != Qt::NoButton)
        return;
    // Looked up only after the button is up, as removals queued in between may have shifted the
    // tab's index.
    const QByteArray name = m_session->channels().at(m_tabs.indexOf(m_doubleClickedTab)).name;
    m_doubleClickedTab = nullptr;
    defaulticondblClick(name);
}

bool ChatPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == IRC_input && event->type() == QEvent::KeyRelease) {
        if (IRC_inputKeyUp(static_cast<QKeyEvent *>(event)->key()))
            return true;
    } else if (watched == IRC_userlist->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        IRC_userlistDblClick();
    } else if (watched == IRC_text->viewport() && event->type() == QEvent::MouseButtonRelease) {
        if (m_copyOnRelease) {
            m_copyOnRelease = false;
            // Queued so the view finishes the release, and the selection reaches its final extent,
            // before the copy.
            QMetaObject::invokeMethod(this, &ChatPage::IRC_textSelectionChange, Qt::QueuedConnection);
        }
    } else if (auto *tab = qobject_cast<QToolButton *>(watched); tab && m_tabs.contains(tab)) {
        if (event->type() == QEvent::MouseButtonDblClick) {
            m_doubleClickedTab = tab;
            // A double-click queues the removal at once, but the button is then still down and the
            // call does nothing; the release queues it again, and that call removes the tab.
            QMetaObject::invokeMethod(this, &ChatPage::removeDoubleClickedTab, Qt::QueuedConnection);
        } else if (event->type() == QEvent::MouseButtonRelease && m_doubleClickedTab == tab) {
            QMetaObject::invokeMethod(this, &ChatPage::removeDoubleClickedTab, Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}
