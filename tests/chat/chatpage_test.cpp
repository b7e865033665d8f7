// The chat page in KOXM's main window, in a real window: the Chat button's
// connection, tabs and their unread mark, the coloured plain-text log, the
// user list, typed lines, copying a selection and a very long log.
#include "app/form3.h"
#include "chat/ircsession.h"
#include "chat/ui/chatpage.h"
#include "ircpeers.h"
#include "modalanswerer.h"
#include "programfolders.h"
#include "testsupport.h"

#include <QApplication>
#include <QClipboard>
#include <QKeySequence>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace {

using testsupport::waitUntil;

class ChatWindow : public ProgramFolders
{
protected:
    std::unique_ptr<TForm3> form;
    ChatPage *page = nullptr;
    IrcSession *session = nullptr;

    void SetUp() override
    {
        ProgramFolders::SetUp();
        SettingsStore(true).writeString(QStringLiteral("Chat Server"), QStringLiteral("127.0.0.1"));
        form = std::make_unique<TForm3>(program.path());
        page = form->chatPage;
        session = form->IRC;
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), testsupport::windowShownMs));
    }

    void TearDown() override { form.reset(); }

    // What a button shows of its text: "&" marks the next character as a
    // shortcut and is not drawn, "&&" draws one "&".
    static QString shownText(const QString &text)
    {
        QString shown;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i) == u'&' && i + 1 < text.size())
                ++i;
            shown += text.at(i);
        }
        return shown;
    }

    QToolButton *tab(const QString &caption)
    {
        for (QToolButton *each : page->tabs())
            if (shownText(each->text()) == caption)
                return each;
        return nullptr;
    }

    QToolButton *activeTab()
    {
        for (QToolButton *each : page->tabs())
            if (each->isChecked())
                return each;
        return nullptr;
    }

    QStringList viewLines() { return page->IRC_text->toPlainText().split(u'\n'); }

    // The colour the view shows for the line holding `text`.
    QColor colourOfLine(const QString &text)
    {
        for (QTextBlock block = page->IRC_text->document()->begin(); block.isValid(); block = block.next())
            if (block.text() == text) {
                const QList<QTextLayout::FormatRange> formats = block.layout()->formats();
                return formats.isEmpty() ? QColor() : formats.first().format.foreground().color();
            }
        return QColor();
    }

    bool caption(QToolButton *button, const QColor &colour)
    {
        return button->palette().color(QPalette::ButtonText) == colour;
    }

    // A double-click as the window system delivers it: a click, then the
    // second press reported as a double-click, then its release.
    static void doubleClick(QWidget *widget, QPoint at = {})
    {
        QTest::mouseClick(widget, Qt::LeftButton, {}, at);
        QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
        QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
    }

    // Clicks Chat with nothing listening on the chat port, and answers the
    // boxes that come; returns what they said.
    QStringList connectNowhere()
    {
        session->client()->IrcPort = testsupport::freePort();
        ModalAnswerer answerer(&ModalAnswerer::acceptBox);
        QTest::mouseClick(form->chatButton, Qt::LeftButton);
        EXPECT_TRUE(
            waitUntil([&] { return !answerer.seen().isEmpty() && !QApplication::activeModalWidget(); }));
        return answerer.seen();
    }

    void typeLine(const QString &text)
    {
        page->IRC_input->setText(text);
        QTest::keyClick(page->IRC_input, Qt::Key_Return);
    }
};

TEST_F(ChatWindow, ConversationInTabs)
{
    chattest::Ngircd server;
    ASSERT_TRUE(server.started());
    chattest::RawClient other;
    other.connectTo(server.port(), "tester");
    other.send("JOIN #kox");
    ASSERT_TRUE(other.waitForLine(" 366 "));

    EXPECT_EQ(page->IRC_text->toPlainText(), QStringLiteral("Connecting to chat..."));
    form->Setchatnick->setText(QStringLiteral("kox_player"));
    session->client()->IrcPort = server.port();
    QTest::mouseClick(form->chatButton, Qt::LeftButton);
    EXPECT_TRUE(form->IRCPanel->isVisible());
    EXPECT_FALSE(form->managepanel->isVisible());

    ASSERT_TRUE(waitUntil([&] { return page->IRC_userlist->count() == 2; }));
    QToolButton *kox = tab(QStringLiteral("#kox"));
    ASSERT_TRUE(kox);
    EXPECT_TRUE(kox->isChecked());
    EXPECT_EQ(kox->geometry(), QRect(4, 4, 77, 22));
    EXPECT_EQ(viewLines().first(), QStringLiteral("Now talking in #kox"));
    EXPECT_EQ(colourOfLine(QStringLiteral("Now talking in #kox")), QColor(255, 0, 255));
    EXPECT_EQ(page->IRC_userlist->item(0)->text(), QStringLiteral("@tester")); // sorted

    // Markup from the network is shown as it came; a Windows-1252 byte is
    // decoded for display only.
    other.send("PRIVMSG #kox :<b>bold</b> & caf\xe9");
    ASSERT_TRUE(
        waitUntil([&] { return viewLines().contains(QStringLiteral("<tester> <b>bold</b> & café")); }));
    EXPECT_EQ(colourOfLine(QStringLiteral("<tester> <b>bold</b> & café")), QColor(0, 0, 0));

    // A private message opens a released tab with a red caption.
    other.send("PRIVMSG kox_player :psst");
    ASSERT_TRUE(waitUntil([&] { return tab(QStringLiteral("tester")) != nullptr; }));
    QToolButton *privateTab = tab(QStringLiteral("tester"));
    EXPECT_EQ(privateTab->geometry(), QRect(84, 4, 77, 22));
    EXPECT_FALSE(privateTab->isChecked());
    EXPECT_TRUE(caption(privateTab, QColor(255, 0, 0)));
    QTest::mouseClick(privateTab, Qt::LeftButton);
    EXPECT_TRUE(privateTab->isChecked());
    EXPECT_FALSE(kox->isChecked());
    EXPECT_TRUE(caption(privateTab, QColor(0, 0, 0)));
    waitUntil([&] { return page->IRC_text->toPlainText() == QStringLiteral("<tester> psst"); });
    EXPECT_EQ(page->IRC_text->toPlainText(), QStringLiteral("<tester> psst"));
    EXPECT_EQ(page->IRC_userlist->count(), 0);

    // A line typed in the private tab goes to that nick; the echo is blue.
    typeLine(QStringLiteral("hello back"));
    EXPECT_TRUE(page->IRC_input->text().isEmpty());
    ASSERT_TRUE(other.waitForLine(":kox_player!~KOXMGuest@127.0.0.1 PRIVMSG tester :hello back"));
    waitUntil([&] { return colourOfLine(QStringLiteral("<kox_player> hello back")) == QColor(0, 0, 255); });
    EXPECT_EQ(colourOfLine(QStringLiteral("<kox_player> hello back")), QColor(0, 0, 255));

    // Back in "#kox", a double-click on a user opens a tab named as the entry.
    QTest::mouseClick(kox, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->IRC_userlist->count() == 2; }));
    QListWidgetItem *op = page->IRC_userlist->item(0);
    page->IRC_userlist->setCurrentItem(op);
    const QPoint at = page->IRC_userlist->visualItemRect(op).center();
    doubleClick(page->IRC_userlist->viewport(), at);
    QToolButton *opTab = tab(QStringLiteral("@tester"));
    ASSERT_TRUE(opTab);
    EXPECT_TRUE(opTab->isChecked());
    EXPECT_EQ(opTab->geometry().left(), 164);

    // A double-click on a tab removes it once the mouse is done with it; the
    // tab before it becomes the active one.
    doubleClick(privateTab);
    ASSERT_TRUE(waitUntil([&] { return tab(QStringLiteral("tester")) == nullptr; }));
    EXPECT_TRUE(kox->isChecked());
    EXPECT_EQ(opTab->geometry().left(), 84);
    // The first tab stays.
    doubleClick(kox);
    bool after = false; // queued behind a removal the double-click would have asked for
    QMetaObject::invokeMethod(
        page, [&] { after = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return after; }));
    EXPECT_EQ(tab(QStringLiteral("#kox")), kox);

    // A second click on Chat only switches the page.
    QTest::mouseClick(form->manageButton, Qt::LeftButton);
    QTest::mouseClick(form->chatButton, Qt::LeftButton);
    EXPECT_TRUE(form->IRCPanel->isVisible());
    // The same connection still carries a line typed after the click.
    typeLine(QStringLiteral("after the click"));
    ASSERT_TRUE(other.waitForLine(":kox_player!~KOXMGuest@127.0.0.1 PRIVMSG #kox :after the click"));
    EXPECT_EQ(session->nickName(), "kox_player");
    EXPECT_EQ(std::count_if(other.lines.cbegin(), other.lines.cend(),
                            [](const QByteArray &line) {
                                return line.startsWith(":kox_player!") && line.contains(" JOIN ");
                            }),
              1);

    // The server goes away: a red line, and the page keeps working.
    server.stop();
    ASSERT_TRUE(waitUntil([&] { return viewLines().last().startsWith(QStringLiteral("* Disconnected")); }));
    EXPECT_EQ(colourOfLine(viewLines().last()), QColor(255, 0, 0));
    typeLine(QStringLiteral("still here"));
    ASSERT_TRUE(waitUntil([&] { return viewLines().last() == QStringLiteral("<kox_player> still here"); }));
}

// A connection that cannot be made goes to the default error box; the page
// stays as it was.
TEST_F(ChatWindow, UnreachableServerIsReportedInTheDefaultErrorBox)
{
    const QStringList boxes = connectNowhere();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(
        boxes.first().startsWith(QStringLiteral("KOX Manager|Cannot connect to the chat server 127.0.0.1 (")))
        << boxes.first().toStdString();
    EXPECT_EQ(viewLines(), QStringList{QStringLiteral("Connecting to chat...")});
    EXPECT_TRUE(form->IRCPanel->isVisible());
    EXPECT_TRUE(session->connected());
    // With the nick field empty a guest nick was made up.
    EXPECT_TRUE(session->nickName().startsWith("KOXG_"));
}

TEST_F(ChatWindow, SelectionIsCopiedAndCollapsed)
{
    session->addchannel("#kox");
    session->addtext(IrcColour::Black, "#kox", "copy this line");
    ASSERT_TRUE(waitUntil([&] { return page->IRC_text->toPlainText() == QStringLiteral("copy this line"); }));
    QApplication::clipboard()->clear();
    QTextCursor cursor = page->IRC_text->textCursor();
    cursor.setPosition(5);
    cursor.setPosition(9, QTextCursor::KeepAnchor);
    page->IRC_text->setTextCursor(cursor);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("this"));
    EXPECT_FALSE(page->IRC_text->textCursor().hasSelection());
    EXPECT_EQ(page->IRC_text->textCursor().position(), 5);

    // A refresh moves the caret but copies nothing.
    QApplication::clipboard()->clear();
    session->addtext(IrcColour::Grey, "all", "more");
    ASSERT_TRUE(waitUntil([&] { return page->IRC_text->toPlainText().endsWith(QStringLiteral("more")); }));
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
}

TEST_F(ChatWindow, AHundredThousandLinesLeaveTheScrollbackPlainAndColoured)
{
    const QColor black(0, 0, 0), grey(128, 128, 128);
    auto add = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            session->addtext(i % 2 ? IrcColour::Grey : IrcColour::Black, "#kox",
                             "line " + QByteArray::number(i));
    };
    auto firstLine = [&] { return page->IRC_text->document()->firstBlock().text(); };
    auto lastLine = [&] { return page->IRC_text->document()->lastBlock().text(); };
    session->addchannel("#kox");
    session->addchannel("other");
    add(0, 100000);
    // The lines reach the view in one batch at the next turn of the loop.
    ASSERT_TRUE(waitUntil([&] { return lastLine() == QStringLiteral("line 99999"); }, 30000));
    EXPECT_EQ(page->IRC_text->document()->blockCount(), kIrcScrollback);
    EXPECT_EQ(firstLine(), QStringLiteral("line 90000"));
    EXPECT_EQ(colourOfLine(QStringLiteral("line 90000")), black);
    EXPECT_EQ(colourOfLine(QStringLiteral("line 99999")), grey);

    // Lines added to the shown log push the oldest out of the view, each
    // line keeping its colour.
    add(100000, 100003);
    ASSERT_TRUE(waitUntil([&] { return lastLine() == QStringLiteral("line 100002"); }));
    EXPECT_EQ(page->IRC_text->document()->blockCount(), kIrcScrollback);
    EXPECT_EQ(firstLine(), QStringLiteral("line 90003"));
    EXPECT_EQ(colourOfLine(QStringLiteral("line 90003")), grey);
    EXPECT_EQ(colourOfLine(QStringLiteral("line 100001")), grey);
    EXPECT_EQ(colourOfLine(QStringLiteral("line 100002")), black);

    // More lines than the scrollback while another channel is shown: back
    // on "#kox" the view holds the newest of them.
    QTest::mouseClick(tab(QStringLiteral("other")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->IRC_text->document()->blockCount() == 1; }));
    add(100003, 120000);
    QTest::mouseClick(tab(QStringLiteral("#kox")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return lastLine() == QStringLiteral("line 119999"); }, 30000));
    EXPECT_EQ(page->IRC_text->document()->blockCount(), kIrcScrollback);
    EXPECT_EQ(firstLine(), QStringLiteral("line 110000"));
    EXPECT_EQ(colourOfLine(QStringLiteral("line 110000")), black);
    EXPECT_EQ(colourOfLine(QStringLiteral("line 119999")), grey);
}

TEST_F(ChatWindow, UserListDoubleClickOnOrBesideAnEntry)
{
    // The chat page on screen, its connection going nowhere.
    ASSERT_EQ(connectNowhere().size(), 1);
    session->addchannel("#kox");
    session->addusers("#kox", "@op bob carol");
    session->finishuser("#kox");
    session->addchannel("later");
    QToolButton *kox = tab(QStringLiteral("#kox"));
    ASSERT_TRUE(kox);

    struct Row
    {
        const char *name;
        QString selected; // the entry selected before, empty for none
        bool onEntry;     // the double-click lands on it, else below the entries
        QString shownTab; // the tab pressed afterwards
        qsizetype tabs;
    };
    const Row rows[] = {
        {"nothing selected, beside the entries", {}, false, QStringLiteral("later"), 2},
        {"on an entry", QStringLiteral("bob"), true, QStringLiteral("bob"), 3},
        // The click beside the entries takes the selection away; the
        // entry stays the current one but opens nothing.
        {"an entry selected, beside the entries", QStringLiteral("@op"), false, QStringLiteral("bob"), 3},
        {"on an entry with a status prefix", QStringLiteral("@op"), true, QStringLiteral("@op"), 4},
        {"on an entry that has a tab: the last tab", QStringLiteral("bob"), true, QStringLiteral("@op"), 4},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A line to the last tab while "#kox" is shown marks it unread.
        QTest::mouseClick(kox, Qt::LeftButton);
        session->addtext(IrcColour::Black, session->channels().last().name, "unread");
        ASSERT_TRUE(waitUntil([&] { return page->IRC_userlist->count() == 3; }));
        ASSERT_TRUE(caption(page->tabs().last(), QColor(255, 0, 0)));

        QListWidget *list = page->IRC_userlist;
        list->clearSelection();
        QPoint at(10, list->visualItemRect(list->item(list->count() - 1)).bottom() + 4);
        ASSERT_LT(at.y(), list->viewport()->height());
        if (!row.selected.isEmpty()) {
            const QList<QListWidgetItem *> found = list->findItems(row.selected, Qt::MatchExactly);
            ASSERT_EQ(found.size(), 1);
            list->setCurrentItem(found.first());
            if (row.onEntry)
                at = list->visualItemRect(found.first()).center();
        }
        ASSERT_EQ(list->itemAt(at) != nullptr, row.onEntry);
        doubleClick(list->viewport(), at);

        ASSERT_EQ(page->tabs().size(), row.tabs);
        QToolButton *shown = activeTab();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shownText(shown->text()), row.shownTab);
        EXPECT_EQ(shown, page->tabs().last());
        EXPECT_TRUE(caption(shown, QColor(0, 0, 0))); // clicked, so read
        ASSERT_TRUE(waitUntil([&] { return page->IRC_userlist->count() == 0; }));
    }
}

TEST_F(ChatWindow, AnAmpersandInANickIsShownInItsCaption)
{
    const QStringList names = {QStringLiteral("a&b"), QStringLiteral("&lead"), QStringLiteral("two&&"),
                               QStringLiteral("end&"), QStringLiteral("plain")};
    session->addchannel("#kox");
    for (const QString &name : names)
        session->addchannel(name.toLatin1());
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        QToolButton *button = tab(name);
        ASSERT_TRUE(button);
        // No letter of the caption is a keyboard shortcut.
        EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty());
    }
}

} // namespace
