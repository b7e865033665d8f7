#include "platform/windowlookup.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>
#include <xcb/xcb.h>

namespace {

template <typename T> struct FreeDeleter
{
    void operator()(T *p) const { std::free(p); }
};
template <typename T> using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

struct ConnectionCloser
{
    void operator()(xcb_connection_t *c) const { xcb_disconnect(c); }
};

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 1, uint16_t(strlen(name)), name);
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The children of each of `windows`, asked for together.
std::vector<xcb_window_t> children(xcb_connection_t *connection, const std::vector<xcb_window_t> &windows)
{
    std::vector<xcb_query_tree_cookie_t> cookies;
    for (xcb_window_t w : windows)
        cookies.push_back(xcb_query_tree(connection, w));
    std::vector<xcb_window_t> result;
    for (xcb_query_tree_cookie_t cookie : cookies) {
        XcbReply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(connection, cookie, nullptr));
        if (!reply)
            continue; // the window went away meanwhile
        const xcb_window_t *first = xcb_query_tree_children(reply.get());
        result.insert(result.end(), first, first + xcb_query_tree_children_length(reply.get()));
    }
    return result;
}

class TitleReader
{
public:
    explicit TitleReader(xcb_connection_t *connection)
        : m_connection(connection), m_netWmName(internAtom(connection, "_NET_WM_NAME")),
          m_utf8String(internAtom(connection, "UTF8_STRING"))
    {
    }

    // Titles of `windows`, empty where a window has none. The requests go
    // out together so that one walk costs a few round trips, not one per
    // window.
    std::vector<QString> titles(const std::vector<xcb_window_t> &windows) const
    {
        std::vector<xcb_get_property_cookie_t> netCookies, plainCookies;
        for (xcb_window_t w : windows) {
            netCookies.push_back(
                m_netWmName != XCB_ATOM_NONE
                    ? xcb_get_property(m_connection, 0, w, m_netWmName, m_utf8String, 0, maxWords)
                    : xcb_get_property_cookie_t{0});
            plainCookies.push_back(xcb_get_property(m_connection, 0, w, XCB_ATOM_WM_NAME,
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, maxWords));
        }
        std::vector<QString> result;
        for (size_t i = 0; i < windows.size(); ++i) {
            std::optional<QString> title;
            if (netCookies[i].sequence)
                title = text(xcb_get_property_reply(m_connection, netCookies[i], nullptr), m_utf8String);
            std::optional<QString> plain = text(
                xcb_get_property_reply(m_connection, plainCookies[i], nullptr), XCB_GET_PROPERTY_TYPE_ANY);
            result.push_back(title ? *title : plain.value_or(QString()));
        }
        return result;
    }

private:
    static constexpr uint32_t maxWords = 4096; // titles longer than 16 KiB are cut

    // A property of another type than asked for comes back without its
    // value, and counts as missing.
    std::optional<QString> text(xcb_get_property_reply_t *raw, xcb_atom_t wanted) const
    {
        const XcbReply<xcb_get_property_reply_t> reply(raw);
        if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8)
            return std::nullopt;
        if (wanted != XCB_GET_PROPERTY_TYPE_ANY && reply->type != wanted)
            return std::nullopt;
        const auto *bytes = static_cast<const char *>(xcb_get_property_value(reply.get()));
        const int length = xcb_get_property_value_length(reply.get());
        if (reply->type == m_utf8String)
            return QString::fromUtf8(bytes, length);
        // STRING is Latin-1; compound text in practice holds titles of the
        // same ASCII range.
        return QString::fromLatin1(bytes, length);
    }

    xcb_connection_t *m_connection;
    xcb_atom_t m_netWmName;
    xcb_atom_t m_utf8String;
};

} // namespace

bool findTopLevelWindow(const QString &title, TitleMatch match)
{
    if (title.isEmpty())
        return false; // every untitled window would match
    int screenNumber = 0;
    const std::unique_ptr<xcb_connection_t, ConnectionCloser> connection(xcb_connect(nullptr, &screenNumber));
    if (!connection || xcb_connection_has_error(connection.get()))
        return false;
    const xcb_setup_t *setup = xcb_get_setup(connection.get());
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return false;

    // Without a window manager the programs' windows are the root's own
    // children; a reparenting manager puts each inside a frame of its own.
    const TitleReader reader(connection.get());
    const std::vector<xcb_window_t> topLevel = children(connection.get(), {screens.data->root});
    for (const std::vector<xcb_window_t> &level : {topLevel, children(connection.get(), topLevel)}) {
        for (const QString &windowTitle : reader.titles(level)) {
            if (match == TitleMatch::Exact ? windowTitle == title : windowTitle.startsWith(title))
                return true;
        }
    }
    return false;
}
