#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <deque>

// A small, lenient XML pull parser: one part of the document per NextPart(),
// in document order. It reads as far as the document is readable and never
// raises: a document that is not well-formed yields the parts before the
// point where nothing more can be made of it; end tags need not match.
//
// Texts come back as QString holding Windows-1252 characters:
// - a document whose XML declaration names the encoding UTF-8 (any case), or
//   that has a declaration without an encoding, is decoded from UTF-8; every
//   character outside Windows-1252 becomes U+00BF (the inverted question mark);
// - any other document (no declaration, or another encoding) is taken byte for
//   byte (see codepage1252.h).
// Character references follow the same rule: in a byte-for-byte document
// "&#233;" is byte 233.
class TXmlParser
{
public:
    // Numbering of the part kinds as scripts and callers compare them.
    enum PartKind {
        ptNone = 0,
        ptXmlProlog = 1, // <?xml ... ?>
        ptComment = 2,
        ptPI = 3,
        ptDtdc = 4,     // <!DOCTYPE ...> and other <!...> declarations
        ptStartTag = 5, // <name attr="...">
        ptEmptyTag = 6, // <name attr="..."/>: no start tag and no end tag
        ptEndTag = 7,   // </name>
        ptContent = 8,  // text between tags
        ptCData = 9,    // <![CDATA[ ... ]]>
    };

    // Documents larger than this are refused: no manifest or script comes
    // near it, and the whole text is held in memory while it is read.
    static constexpr qint64 MaxDocumentBytes = 16 * 1024 * 1024;

    // Reads the whole file; one that cannot be opened, or that is larger than
    // MaxDocumentBytes, gives an empty document and false, with the reason in
    // LoadError().
    bool LoadFile(const QString &path);
    QString LoadError() const { return m_loadError; }
    void LoadFromBuffer(const QByteArray &document);

    // Starts (or restarts) the scan at the document's first byte.
    void BeginScan();
    // Moves to the next part; false at the end of what can be read.
    bool NextPart();

    PartKind PartType() const { return m_kind; }
    // Element name of a start, empty-element or end tag (compared exactly).
    QString PartName() const { return m_name; }
    // At an end tag: the text of the element it closes (its own text and that
    // of elements inside it, CDATA included), white space (space, tab, CR, LF)
    // removed at both ends and each inner run replaced by one space, then
    // entity and character references resolved; empty for an element without
    // text or an end tag that closes nothing. At a text part: that text,
    // treated the same way; at a CDATA part: its text as it stands.
    // Elements nested around the same text (no other text between their
    // tags) share one copy of it, built once. The end tag texts built over
    // one scan total at most EndTagTextBudget(): an end tag whose text would
    // go past it reads as empty, so nesting cannot make the readers build
    // the same characters over and over.
    QString PartContent() const;
    // The first `maxLength` characters of PartContent(), all of it when
    // shorter; costs no more than `maxLength` allows, however large the
    // element's text (for callers that only compare it with short names).
    QString PartContentPrefix(qsizetype maxLength) const;
    // Value of the current start or empty-element tag's attribute of exactly
    // this name; empty when there is none. References are resolved and each
    // literal tab, CR or LF reads as a space; the value is not trimmed.
    QString AttrValue(const QString &name) const;
    // All attributes of the current tag in document order.
    const QList<QPair<QString, QString>> &Attributes() const { return m_attributes; }

    // True when the document is decoded from UTF-8 (see above).
    bool IsUtf8() const { return m_utf8; }

    // Characters of end tag text one scan may build: the document's length
    // and room for the texts of a small document's enclosing elements.
    qsizetype EndTagTextBudget() const { return m_text.size() + 64 * 1024; }

private:
    QString m_text; // the whole document, decoded
    qsizetype m_pos = 0;
    bool m_utf8 = false;

    QString m_loadError;

    PartKind m_kind = ptNone;
    QString m_name;
    // The text of an end tag or text part is only worked out when asked for:
    // the text of every enclosing element holds that of every inner one, and
    // most text parts are never read. m_contentFrom and m_contentTo point
    // into m_textSoFar (end tag) or m_text (text part).
    enum class Pending { None, EndTag, Text };
    mutable QString m_content;
    mutable Pending m_contentPending = Pending::None;
    qsizetype m_contentFrom = 0;
    qsizetype m_contentTo = 0;
    // The end tag text built last, for the next end tag around the same
    // text; m_textGeneration tells apart the texts of successive top-level
    // elements, which reuse m_textSoFar's offsets.
    struct BuiltText
    {
        quint64 generation = 0;
        qsizetype from = -1;
        qsizetype length = 0;
        qsizetype maxLength = 0;
        bool whole = false;
        QString text;
    };
    mutable BuiltText m_lastBuilt;
    mutable qsizetype m_budgetLeft = 0;
    quint64 m_textGeneration = 0;
    QList<QPair<QString, QString>> m_attributes;

    // Open elements with the offset of their first text in m_textSoFar. An
    // end tag finds its element without walking the stack: per name, the
    // innermost open element of that name, and from each element the next
    // one out of the same name. Names are offsets into m_text, and every
    // number fits 32 bits (documents stop at MaxDocumentBytes): deep nesting
    // costs a few bytes per start tag, and a deque never copies them to grow.
    struct OpenElement
    {
        quint32 nameFrom;
        quint32 nameLength;
        quint32 textStart;
        qint32 outerSameName; // -1: none
    };
    std::deque<OpenElement> m_open;
    QHash<QStringView, quint32> m_innermostByName;
    // Text of the open elements read so far, references unresolved, every
    // run of white space already one blank.
    QString m_textSoFar;
    bool m_clearTextPending = false;

    void clearPart();
    void appendText(QStringView raw);
    QStringView contentSlice() const;
    QString pendingContent(qsizetype maxLength = -1) const;
    QString endTagContent(qsizetype maxLength) const;
    bool readTag();
    bool readMarkup();
    QString resolve(QStringView raw, qsizetype maxLength = -1) const;
};

// `text` without the XML white space (space, tab, CR, LF) at both ends.
QString trimXmlSpace(const QString &text);
