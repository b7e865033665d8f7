#pragma once

// A main window whose web server is an HttpFixture on 127.0.0.1, with the
// download dialog attached and the version file in place, so that the
// Download page opens.

#include "../gui/managefixture.h"
#include "app/download/form2.h"
#include "app/downloadpage.h"
#include "httpfixture.h"
#include "platform/webbrowser.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTreeView>

namespace cataloguetest {

// A search result of one entry, whose package lies below `base`.
inline QByteArray oneEntry(const QString &base, const QByteArray &title, const QByteArray &id)
{
    return "<results><result><title>" + title + "</title><id>" + id + "</id><pathtokox>" + base.toLatin1() +
           "/files/" + id + ".kox</pathtokox></result></results>";
}

// A package with a title and nothing to install.
inline QByteArray newModPackage()
{
    return testsupport::frameMembers(
        {{"KOX.XML", managetest::manifest({{"title", "New Mod"}, {"info", ""}})}});
}

class CataloguePage : public managetest::ManageFixture
{
protected:
    HttpFixture server;
    TForm2 *dialog = nullptr; // owned by the main window, as in KOXM

    void SetUp() override
    {
        ManageFixture::SetUp();
        setWebServer(server.baseUrl());
        server.route(versionPath(), {});
    }

    static QByteArray versionPath() { return "/data/" + TForm3::GetBuildInfo().toLatin1() + ".ver"; }
    static void setWebServer(const QString &url)
    {
        SettingsStore(true).writeString(QStringLiteral("Web Server"), url);
    }

    void openWindow()
    {
        open();
        // Made after the main window and handed to it, as in KOXM.
        dialog = new TForm2(form.get());
        form->setDownloadDialog(dialog);
    }

    DownloadPage *page() const { return form->downloadPage; }
    CatalogueModel *model() const { return page()->model; }

    // The Download button, answered by the fixture's version file.
    void openDownloadPage()
    {
        form->downloadButton->click();
        ASSERT_TRUE(waitUntil([&] { return form->downloadpanel->isVisible(); }));
    }

    QList<HttpFixture::Request> requestsFor(const QByteArray &pathStart) const
    {
        QList<HttpFixture::Request> found;
        for (const auto &request : server.requests())
            if (request.target.startsWith(pathStart))
                found << request;
        return found;
    }

    void search(const QString &text = {}, int field = 0)
    {
        page()->e_search->setText(text);
        page()->DL_SF->setCurrentIndex(field);
        page()->sb_search->click();
        ASSERT_TRUE(waitUntil([&] { return !page()->searchRunning() && form->isEnabled(); }));
    }

    // Titles of the rows in the order shown.
    QStringList titles() const
    {
        QStringList all;
        for (int i = 0; i < model()->rowCount(); ++i)
            all << model()->row(i).entry.title;
        return all;
    }

    int rowOf(const QString &title) const { return int(titles().indexOf(title)); }

    QPoint rowPoint(int row) const
    {
        return page()->ListView1->visualRect(model()->index(row, CatalogueModel::ColumnTitle)).center();
    }

    void clickRow(int row)
    {
        QTest::mouseClick(page()->ListView1->viewport(), Qt::LeftButton, {}, rowPoint(row));
    }

    void doubleClickRow(int row)
    {
        clickRow(row);
        QTest::mouseDClick(page()->ListView1->viewport(), Qt::LeftButton, {}, rowPoint(row));
    }
};

} // namespace cataloguetest
