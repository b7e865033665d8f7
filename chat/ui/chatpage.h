#pragma once

#include "chat/ircsession.h"

#include <QByteArrayList>
#include <QList>
#include <QWidget>

class QButtonGroup;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QToolButton;
class ChatLogHighlighter;

// The controls of the chat page, built inside the main window's IRCPanel:
// the tab strip, the log view of the active channel, its user list and the
// input line. It shows what the IRC session reports and hands the player's
// clicks and lines to it.
class ChatPage : public QWidget
{
    Q_OBJECT
public:
    ChatPage(QWidget *ircPanel, IrcSession *session);
    ~ChatPage() override;

    QWidget *IRC_CL = nullptr;
    QPlainTextEdit *IRC_text = nullptr;
    QListWidget *IRC_userlist = nullptr;
    QLineEdit *IRC_input = nullptr;

    // The tab of each channel record, in the session's order.
    const QList<QToolButton *> &tabs() const { return m_tabs; }

    // Shows the active channel's log and users now rather than at the next
    // turn of the event loop.
    void showactive();

public Q_SLOTS:
    void defaulticonClick(QToolButton *tab);
    void defaulticondblClick(const QByteArray &name);
    void IRC_textSelectionChange();
    void IRC_userlistDblClick();
    // Enter sends the typed line to the active channel; true when the key
    // was taken.
    bool IRC_inputKeyUp(int key);

private:
    void channelAdded(int index);
    void channelRemoved(int index);
    void activeChanged(int index);
    void unreadChanged(int index);
    void scheduleRefresh();
    void placeTabs();
    void removeDoubleClickedTab();
    void statusLine(IrcColour colour, const QByteArray &text);
    bool eventFilter(QObject *watched, QEvent *event) override;
    const TIRCChannel *shownChannel() const;

    IrcSession *m_session;
    QButtonGroup *m_tabGroup;
    QList<QToolButton *> m_tabs;
    quint64 m_shownId = 0;       // the record whose log the view holds, 0 for none
    quint64 m_shownAppended = 0; // the shown record's appended() at the last refresh
    QByteArrayList m_shownUsers;
    bool m_refreshQueued = false;
    bool m_refreshing = false;
    bool m_copyOnRelease = false;
    QToolButton *m_doubleClickedTab = nullptr;

    friend class ChatLogHighlighter;
};
