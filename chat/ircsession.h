#pragma once

#include "chat/ircclient.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QObject>

// Colours of chat log lines.
enum class IrcColour : quint8 { Black, Blue, Fuchsia, Red, Green, Grey, Silver };

struct IrcLogLine
{
    IrcColour colour;
    QByteArray text;
};

// One channel or private conversation. Names are bytes and compared byte
// for byte.
struct TIRCChannel
{
    quint64 id = 0; // tells records apart for the view when indices shift
    QByteArray name;
    QList<IrcLogLine> log;
    QByteArray pendingNames; // names collected from 353 until 366
    QByteArrayList users;    // as the last completed names reply gave them
    bool unread = false;     // the tab caption shows red
};

// The chat's state and its IRC side, without widgets: the channel records
// in tab order with the active (pressed) one, the handlers that turn IRC
// events into log lines, and the lines the player types. The chat page
// shows what the signals report.
class IrcSession : public QObject
{
    Q_OBJECT
public:
    explicit IrcSession(QObject *parent = nullptr);

    TircClient *client() const { return m_client; }
    bool connected() const { return m_connected; }
    const QList<TIRCChannel> &channels() const { return m_channels; }
    int activeIndex() const { return m_active; }
    const QByteArray &nickName() const { return m_client->NickName; }

    // The Chat button: the first call connects to the chat server with the
    // nick from the settings (or a random guest nick); later calls do
    // nothing. `host` is the server to use.
    void connectOnce(const QByteArray &nickSetting, const QByteArray &altNickSetting, const QString &host);

    bool channelexists(const QByteArray &name) const;
    void addchannel(const QByteArray &name);
    void delchannel(const QByteArray &name);
    // Target "all" writes to every record; otherwise to the one named Target,
    // marking it unread when it is not the active one.
    bool addtext(IrcColour colour, const QByteArray &target, const QByteArray &text);
    bool addusers(const QByteArray &channel, const QByteArray &names);
    bool finishuser(const QByteArray &channel);
    // Asks the view to show the active record; false when there is none.
    bool showactive();

    // A tab click: that record becomes the active one and is read.
    void clickTab(int index);
    // A double-click in the user list: opens a private conversation with
    // `entry` (when one is selected), then clicks the last tab.
    void userlistDblClick(const QByteArray *entry);
    // A line typed in the input, sent to the active channel.
    void typedLine(const QByteArray &text);
    void sendmessage(const QByteArray &target, const QByteArray &text);

public Q_SLOTS:
    void handleEvent(const IrcEvent &event);

Q_SIGNALS:
    void channelAdded(int index);
    void channelRemoved(int index);
    void activeChanged(int index);
    void unreadChanged(int index);
    void viewRefreshRequested();
    // A line about the connection while no record exists to hold it.
    void statusLine(IrcColour colour, const QByteArray &text);

private:
    int indexOf(const QByteArray &name) const;
    void setActive(int index);
    void connectionLine(const QByteArray &text);
    void modeLine(const QByteArray &raw);

    TircClient *m_client;
    QList<TIRCChannel> m_channels;
    int m_active = -1;
    bool m_connected = false;
    quint64 m_nextId = 1;
};
