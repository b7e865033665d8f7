#pragma once

#include "chat/ircclient.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QExplicitlySharedDataPointer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSharedData>
#include <deque>
#include <iterator>

// Colours of chat log lines.
enum class IrcColour : quint8 { Black, Blue, Fuchsia, Red, Green, Grey, Silver };

struct IrcLogLine
{
    IrcColour colour;
    QByteArray text;
};

// Lines a channel log keeps; older ones go, as in any IRC client's
// scrollback.
inline constexpr qsizetype kIrcScrollback = 10000;

// A channel's log: its newest kIrcScrollback lines. A line written to every
// channel is held once and shared by their logs, so a log costs a pointer
// per line.
class IrcLog
{
    struct Shared : QSharedData
    {
        explicit Shared(IrcLogLine value) : line(std::move(value)) {}
        IrcLogLine line;
    };
    using Entries = std::deque<QExplicitlySharedDataPointer<Shared>>;

public:
    // A line ready to be appended to one or more logs.
    class Line
    {
    public:
        Line(IrcColour colour, QByteArray text) : m_shared(new Shared({colour, std::move(text)})) {}

    private:
        friend class IrcLog;
        QExplicitlySharedDataPointer<Shared> m_shared;
    };

    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = IrcLogLine;
        using difference_type = std::ptrdiff_t;
        using pointer = const IrcLogLine *;
        using reference = const IrcLogLine &;

        const_iterator() = default;
        explicit const_iterator(Entries::const_iterator at) : m_at(at) {}
        reference operator*() const { return (*m_at)->line; }
        pointer operator->() const { return &(*m_at)->line; }
        const_iterator &operator++()
        {
            ++m_at;
            return *this;
        }
        const_iterator operator++(int) { return const_iterator(m_at++); }
        bool operator==(const const_iterator &) const = default;

    private:
        Entries::const_iterator m_at;
    };

    void append(const Line &line)
    {
        m_entries.push_back(line.m_shared);
        if (qsizetype(m_entries.size()) > kIrcScrollback)
            m_entries.pop_front();
        ++m_appended;
    }
    qsizetype size() const { return qsizetype(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }
    const IrcLogLine &at(qsizetype index) const { return m_entries[size_t(index)]->line; }
    const IrcLogLine &last() const { return m_entries.back()->line; }
    // Lines ever appended, those gone from the scrollback included: tells a
    // view how many lines came since it last looked.
    quint64 appended() const { return m_appended; }
    const_iterator begin() const { return const_iterator(m_entries.cbegin()); }
    const_iterator end() const { return const_iterator(m_entries.cend()); }

private:
    Entries m_entries;
    quint64 m_appended = 0;
};

// One channel or private conversation. Names are bytes and compared byte
// for byte.
struct TIRCChannel
{
    quint64 id = 0; // tells records apart for the view when indices shift
    QByteArray name;
    IrcLog log;
    QByteArray pendingNames;   // names collected from 353 until 366
    QByteArrayList users;      // as the last completed names reply gave them
    bool unread = false;       // the tab caption shows red
    bool openedByPeer = false; // opened by a line from the network, not by the player
};

// Records that lines from the network may open besides "#kox" (private
// messages, joins the chat did not ask for): enough for every tab the strip
// shows and more. Past it, messages from new nicks are dropped.
inline constexpr int kIrcMaxPeerRecords = 15;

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
    // The connection could not be made; the text is for the default error box.
    void connectionFailed(const QString &message);

private:
    int indexOf(const QByteArray &name) const;
    void reindexFrom(int index);
    // addchannel for a record that a line from the network asks for; false
    // when there is no record of that name and the bound forbids a new one.
    bool peerAddchannel(const QByteArray &name);
    void setActive(int index);
    void connectionLine(const QByteArray &text);
    void modeLine(const QByteArray &raw);

    TircClient *m_client;
    QList<TIRCChannel> m_channels;
    QHash<QByteArray, int> m_indexByName; // byte-wise, like the names themselves
    int m_peerRecords = 0;
    bool m_peerLimitShown = false;
    int m_active = -1;
    bool m_connected = false;
    quint64 m_nextId = 1;
};
