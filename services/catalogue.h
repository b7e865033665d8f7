#pragma once

#include "platform/core/packageid.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <functional>

// One entry of the catalogue's search result, as the web server sends it.
// Texts are Windows-1252 characters (see platform/core/codepage1252.h).
struct CatalogueEntry
{
    QString title;
    QString validated;
    QString buzz;
    QString author;
    QString uploaddate;
    QString downloadcount;
    QString id;
    QString modtype;
    QString shortdesc;
    QString sizeinKB;
    QString pathtopreview;
    QString pathtokox;
    QString rating;
    QString version;

    bool operator==(const CatalogueEntry &) const = default;
};

// Bounds on a result document, which comes from the network and is trusted
// for nothing.
struct CatalogueLimits
{
    qint64 maxDocumentBytes = 16 * 1024 * 1024; // a bigger document is refused
    int maxEntries = 10000;                     // later entries are dropped
    int maxTextLength = 4096;                   // longer texts are cut
};

// The player's text for a document refused by its size.
QString catalogueTooLargeMessage(const CatalogueLimits &limits);

struct CatalogueResult
{
    QList<CatalogueEntry> entries;
    bool truncated = false; // more entries than maxEntries: the first ones are kept
    QString error;          // non-empty: no list could be made; a text for the player
    bool missing = false;   // there was no document: the list stays as it is
};

// The fields a search can look in, as the search field choice names them.
enum class CatalogueField { All, Description, Author, Title };

// "/data/search.xml?validated=…&m=…&q=…" on `webServer` (no trailing slash).
QString catalogueSearchUrl(const QString &webServer, bool validatedOnly, CatalogueField field,
                           const QString &query);

// The bytes of `text` in Windows-1252, every byte outside A-Z a-z 0-9 - . _ ~
// as "%" and two upper-case hexadecimal digits.
QString percentEncodeCp1252(const QString &text);

// The query's own `validated` value, which entries without one inherit.
inline QString validatedQueryValue(bool validatedOnly)
{
    return validatedOnly ? QStringLiteral("true") : QStringLiteral("false");
}

// Reads a result document. The fourteen values carry over from one entry to
// the next; `validated` starts as `validatedDefault`. `stop` is asked now and
// then; when it says yes the entries so far come back.
// A document that is not well-formed is read on as far as the XML reader
// finds parts in it (see xmlparser.h): every "result" end tag it reports
// makes an entry, after a fault as before it. An entry whose "result" end tag
// is lost in a fault makes no entry of its own; the values it set carry over
// into the next entry, as any value an entry lacks does.
CatalogueResult parseCatalogue(const QByteArray &document, const QString &validatedDefault,
                               const CatalogueLimits &limits = {}, const std::function<bool()> &stop = {});

// Reads a downloaded result document off the GUI thread. Only the latest
// request reports; starting another one drops the one before.
class CatalogueSearch : public QObject
{
    Q_OBJECT
public:
    explicit CatalogueSearch(QObject *parent = nullptr);
    ~CatalogueSearch() override;

    void setLimits(const CatalogueLimits &limits) { m_limits = limits; }

    // Reads the file at `path`, removes it and parses it; finished() reports.
    void parseFile(const QString &path, bool validatedOnly);
    bool busy() const;

Q_SIGNALS:
    void finished(const CatalogueResult &result);

private:
    void cancelRunning();

    CatalogueLimits m_limits;
    QThreadPool m_pool;
    QFutureWatcher<CatalogueResult> *m_watcher = nullptr;
};

Q_DECLARE_METATYPE(CatalogueResult)
