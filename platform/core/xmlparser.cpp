/*
 * Turns a document's bytes into Windows-1252 characters and hands them out one part at a time.
 * LoadFromBuffer picks the decoding from the XML declaration, stores the text in m_text and calls
 * BeginScan; each NextPart then reads either text up to the next markup or one piece of markup
 * through readMarkup and readTag. While any element is open, its text is added, white space
 * collapsed, to m_textSoFar. Each start tag pushes an entry on m_open and each matched end tag
 * pops it, so an end tag's content is just a slice of that text. Resolving the content waits until
 * PartContent or PartContentPrefix asks for it, reuses the last build when the slice is the same,
 * and is capped by a per-scan budget.
 */
#include "platform/core/xmlparser.h"

#include "platform/core/codepage1252.h"
#include "platform/core/fileio.h"
#include "platform/core/gamepath.h"

#include <QFile>
#include <limits>

namespace {

bool isXmlSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

bool isNameStart(QChar c)
{
    // Digits, "-" and "." cannot start a name, so "<1" or "< a" is read as text, not markup.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u':' ||
           c.unicode() >= 0x80;
}

bool endsName(QChar c)
{
    return isXmlSpace(c) || c == u'>' || c == u'/' || c == u'=' || c == u'<';
}

} // namespace

// Only these four characters count, unlike QString::trimmed, which also strips other Unicode
// spaces.
QString trimXmlSpace(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isXmlSpace(text.at(begin)))
        ++begin;
    while (end > begin && isXmlSpace(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

namespace {

// Characters are written through a pointer: appending them one at a time
// costs several times the work of the scan itself.
QString normaliseSpace(QStringView raw)
{
    // The result is never longer than the input, so one allocation of raw's size is enough and is
    // cut down at the end.
    QString out(raw.size(), Qt::Uninitialized);
    QChar *const begin = out.data();
    QChar *write = begin;
    bool pendingSpace = false;
    for (const QChar c : raw) {
        if (isXmlSpace(c)) {
            // A run sets pendingSpace only after something has been written, and the blank is
            // written only before the next character, so edges are dropped: "  a \n b  " becomes
            // "a b".
            pendingSpace = write != begin;
            continue;
        }
        if (pendingSpace)
            *write++ = u' ';
        pendingSpace = false;
        *write++ = c;
    }
    out.truncate(write - begin);
    return out;
}

// Decodes UTF-8 and keeps the characters Windows-1252 has; one U+00BF for
// every other character.
QString utf8ToCp1252Characters(const QByteArray &bytes)
{
    const QString wide = QString::fromUtf8(bytes);
    QString out;
    out.reserve(wide.size());
    for (qsizetype i = 0; i < wide.size(); ++i) {
        const QChar c = wide.at(i);
        // A surrogate pair is one character outside the Basic Multilingual Plane, which
        // Windows-1252 never has, so the pair gives a single U+00BF.
        if (c.isHighSurrogate() && i + 1 < wide.size() && wide.at(i + 1).isLowSurrogate()) {
            ++i;
            out.append(QChar(0xBF));
            continue;
        }
        out.append(cp1252ByteOf(c.unicode()) < 0 ? QChar(0xBF) : c);
    }
    return out;
}

// Whether the document's XML declaration asks for UTF-8: it names UTF-8 (any
// case) or names no encoding. `start` is where the declaration would begin.
bool declaresUtf8(const QByteArray &bytes, qsizetype start)
{
    // Needs "<?xml" plus at least one more byte; the next check reads that byte.
    if (!bytes.mid(start, 5).startsWith("<?xml") || bytes.size() < start + 6)
        return false;
    const char after = bytes[start + 5];
    // This keeps a processing instruction such as "<?xml-stylesheet" from being taken for the
    // declaration.
    if (after != ' ' && after != '\t' && after != '\r' && after != '\n' && after != '?')
        return false;
    const qsizetype end = bytes.indexOf("?>", start);
    // Without "?>" the declaration runs to the end of the document.
    const QByteArray declaration = bytes.mid(start, end < 0 ? -1 : end - start);
    const qsizetype at = declaration.indexOf("encoding");
    if (at < 0)
        return true;
    qsizetype pos = at + 8;
    while (pos < declaration.size() && QChar(declaration[pos]).isSpace())
        ++pos;
    // "encoding" with no "=" after it counts as naming no encoding, which means UTF-8.
    if (pos >= declaration.size() || declaration[pos] != '=')
        return true;
    ++pos;
    while (pos < declaration.size() && QChar(declaration[pos]).isSpace())
        ++pos;
    if (pos >= declaration.size())
        return true;
    const char quote = declaration[pos];
    qsizetype valueEnd = pos + 1;
    // A quoted value ends at the matching quote; an unquoted one ends at white space.
    // encoding='utf-8' upper-cases to "UTF-8" and returns true; encoding="ISO-8859-1" returns
    // false, so the bytes are taken one for one.
    if (quote == '"' || quote == '\'') {
        while (valueEnd < declaration.size() && declaration[valueEnd] != quote)
            ++valueEnd;
        ++pos;
    } else {
        while (valueEnd < declaration.size() && !QChar(declaration[valueEnd]).isSpace())
            ++valueEnd;
    }
    return asciiUpper(declaration.mid(pos, valueEnd - pos)) == "UTF-8";
}

} // namespace

bool TXmlParser::LoadFile(const QString &path)
{
    FileReadResult read = readWholeFile(path, MaxDocumentBytes);
    LoadFromBuffer(read.bytes);
    // Set after LoadFromBuffer, which clears m_loadError; a failed read still leaves an empty,
    // scannable document.
    m_loadError = read.error;
    return read.ok();
}

void TXmlParser::LoadFromBuffer(const QByteArray &document)
{
    const bool bom = document.startsWith("\xEF\xBB\xBF");
    // Editors often leave a blank line before the declaration; it still
    // declares the document's encoding.
    qsizetype declaration = bom ? 3 : 0;
    // The declaration is looked for after the BOM and any leading XML white space.
    while (declaration < document.size() && isXmlSpace(QLatin1Char(document.at(declaration))))
        ++declaration;
    m_utf8 = declaresUtf8(document, declaration);
    // Offsets are kept in 32 bits; every reader stops far below this.
    if (document.size() > qsizetype(std::numeric_limits<quint32>::max()))
        m_text.clear();
    else
        m_text = m_utf8 ? utf8ToCp1252Characters(bom ? document.mid(3) : document) : fromCp1252(document);
    m_loadError.clear();
    BeginScan();
}

void TXmlParser::BeginScan()
{
    m_pos = 0;
    m_open.clear();
    m_innermostByName.clear();
    m_textSoFar.clear();
    m_clearTextPending = false;
    // The new generation makes the BuiltText left from the last scan miss, even where its offsets
    // match.
    ++m_textGeneration;
    m_lastBuilt = {};
    // The budget grows with the document, so the cap stays in proportion to the input.
    m_budgetLeft = EndTagTextBudget();
    clearPart();
}

void TXmlParser::clearPart()
{
    m_kind = ptNone;
    m_name.clear();
    m_content.clear();
    m_contentPending = Pending::None;
    m_attributes.clear();
    // Clearing waits until the part after the outermost end tag, because that end tag's pending
    // content is still a slice of m_textSoFar.
    if (m_clearTextPending) {
        m_textSoFar.clear();
        m_clearTextPending = false;
        ++m_textGeneration;
    }
}

void TXmlParser::appendText(QStringView raw)
{
    // Continues a blank already at the end: "ab " followed by "\n cd" gives "ab cd", with no
    // doubled space.
    bool blank = m_textSoFar.endsWith(u' ');
    qsizetype i = 0;
    while (i < raw.size()) {
        if (isXmlSpace(raw.at(i))) {
            if (!blank)
                m_textSoFar.append(u' ');
            blank = true;
            ++i;
            continue;
        }
        // A run without white space goes in as one piece.
        qsizetype end = i + 1;
        while (end < raw.size() && !isXmlSpace(raw.at(end)))
            ++end;
        m_textSoFar.append(raw.mid(i, end - i));
        blank = false;
        i = end;
    }
}

// The end tag's text with the blanks at its ends taken off; runs of white
// space are already one blank each.
QStringView TXmlParser::contentSlice() const
{
    QStringView slice = QStringView(m_textSoFar).mid(m_contentFrom, m_contentTo - m_contentFrom);
    // Runs are already one blank each, so dropping one blank at each end trims fully.
    if (slice.startsWith(u' '))
        slice = slice.mid(1);
    if (slice.endsWith(u' '))
        slice.chop(1);
    return slice;
}

QString TXmlParser::PartContent() const
{
    // The first read resolves the text and stores it, and later reads return that copy.
    if (m_contentPending != Pending::None) {
        m_content = pendingContent();
        m_contentPending = Pending::None;
    }
    return m_content;
}

QString TXmlParser::PartContentPrefix(qsizetype maxLength) const
{
    // A prefix is not stored, so a later PartContent still builds the full text.
    if (m_contentPending == Pending::None)
        return m_content.left(maxLength);
    return pendingContent(maxLength);
}

QString TXmlParser::pendingContent(qsizetype maxLength) const
{
    if (m_contentPending == Pending::Text)
        return resolve(normaliseSpace(QStringView(m_text).mid(m_contentFrom, m_contentTo - m_contentFrom)),
                       maxLength);
    return endTagContent(maxLength);
}

QString TXmlParser::endTagContent(qsizetype maxLength) const
{
    const QStringView slice = contentSlice();
    if (slice.isEmpty())
        return {};
    // The slice's offset in m_textSoFar, together with its length, identifies the text for the
    // cache check.
    const qsizetype from = slice.data() - m_textSoFar.constData();
    // Resolving never lengthens a text: a bound at least the slice's length
    // asks for all of it.
    const bool whole = maxLength < 0 || maxLength >= slice.size();
    BuiltText &last = m_lastBuilt;
    // For "<a><b>hi</b></a>" both elements start their text at offset 0 with length 2, so at
    // "</a>" the text built at "</b>" comes back without any budget being spent.
    if (last.generation == m_textGeneration && last.from == from && last.length == slice.size() &&
        (last.maxLength == maxLength || (whole && last.whole)))
        return last.text;
    const qsizetype cost = maxLength < 0 ? slice.size() : std::min(slice.size(), maxLength);
    // Past the budget the text reads as empty and is not cached; a later call with a smaller bound
    // may still fit.
    if (cost > m_budgetLeft)
        return {};
    m_budgetLeft -= cost;
    last = {m_textGeneration, from, slice.size(), maxLength, whole, resolve(slice, maxLength)};
    return last.text;
}

QString TXmlParser::AttrValue(const QString &name) const
{
    for (const auto &attribute : m_attributes) {
        if (attribute.first == name)
            return attribute.second;
    }
    return {};
}

QString TXmlParser::resolve(QStringView raw, qsizetype maxLength) const
{
    // With no "&" there is nothing to resolve, and a full-length request is just a copy.
    if (maxLength < 0 || maxLength >= raw.size()) {
        maxLength = raw.size();
        if (!raw.contains(u'&'))
            return raw.toString();
    }
    // Every reference is longer than what it stands for: the output never
    // outgrows the input.
    QString out(maxLength, Qt::Uninitialized);
    QChar *const begin = out.data();
    QChar *write = begin;
    QChar *const end = begin + maxLength;
    for (qsizetype i = 0; i < raw.size() && write < end; ++i) {
        const QChar c = raw.at(i);
        // A reference is at most 12 characters long: look no further for
        // its ";", so that many "&" cost no more than the text they stand in.
        qsizetype semicolon = -1;
        if (c == u'&') {
            // The ";" is searched for at most 12 characters past the "&", so a long run of "&"
            // costs linear work rather than a scan to the end for each one.
            const qsizetype last = std::min(raw.size() - 1, i + 12);
            for (qsizetype j = i + 1; j <= last; ++j) {
                if (raw.at(j) == u';') {
                    semicolon = j;
                    break;
                }
            }
        }
        // An "&" with no ";" in reach is kept as it stands.
        if (semicolon < 0) {
            *write++ = c;
            continue;
        }
        const QStringView ref = raw.mid(i + 1, semicolon - i - 1);
        std::optional<QChar> replacement;
        if (ref == u"amp")
            replacement = u'&';
        else if (ref == u"lt")
            replacement = u'<';
        else if (ref == u"gt")
            replacement = u'>';
        else if (ref == u"quot")
            replacement = u'"';
        else if (ref == u"apos")
            replacement = u'\'';
        else if (ref.startsWith(u'#') && ref.size() > 1) {
            bool ok = false;
            const uint code = ref.startsWith(u"#x") ? ref.mid(2).toUInt(&ok, 16) : ref.mid(1).toUInt(&ok, 10);
            // The decimal form "&#65;" and the hex form "&#x41;" are read alike; a value above
            // U+10FFFF or digits that do not parse leave the reference as written.
            if (ok && code <= 0x10FFFF && !(ref.startsWith(u"#x") && ref.size() == 2)) {
                // In a byte-for-byte document the number is a byte and goes through the same
                // Windows-1252 table as the text.
                if (!m_utf8 && code <= 0xFF) {
                    replacement = fromCp1252(QByteArray(1, char(code))).at(0);
                } else {
                    const int b = cp1252ByteOf(char32_t(code));
                    replacement = b < 0 ? QChar(0xBF) : QChar(char16_t(code));
                }
            }
        }
        // Unknown names such as "&nbsp;" are copied as written, one character at a time.
        if (!replacement) {
            *write++ = c;
            continue;
        }
        *write++ = *replacement;
        // Moves past the ";"; the loop's ++i then steps to the next character.
        i = semicolon;
    }
    out.truncate(write - begin);
    return out;
}

bool TXmlParser::NextPart()
{
    // The strings from the previous part are cleared first, and here a deferred clear of
    // m_textSoFar takes effect.
    clearPart();
    while (m_pos < m_text.size()) {
        if (m_text.at(m_pos) == u'<') {
            const qsizetype before = m_pos;
            if (readMarkup())
                return true;
            // readMarkup moved m_pos only when the markup runs to the end unclosed; if m_pos did
            // not move, the "<" is treated as text.
            if (m_pos != before) // markup that never ends: nothing more to read
                return false;
        }
        // Text up to the next "<" that starts markup.
        const qsizetype start = m_pos;
        qsizetype pos = m_pos + 1;
        for (; pos < m_text.size(); ++pos) {
            // A "<" that is the last character, or that is followed by anything else, stays inside
            // the text.
            if (m_text.at(pos) == u'<' && pos + 1 < m_text.size()) {
                const QChar next = m_text.at(pos + 1);
                if (isNameStart(next) || next == u'/' || next == u'!' || next == u'?')
                    break;
            }
        }
        m_pos = pos;
        const QStringView raw = QStringView(m_text).mid(start, pos - start);
        // Text outside every element is still a part, but it belongs to no end tag's content.
        if (!m_open.empty())
            appendText(raw);
        m_kind = ptContent;
        m_contentFrom = start;
        m_contentTo = pos;
        m_contentPending = Pending::Text;
        return true;
    }
    return false;
}

// Reads the markup at m_pos. True with the part set; false with m_pos
// unchanged when "<" starts no markup, or with m_pos moved when the markup
// runs to the end of the document without closing.
bool TXmlParser::readMarkup()
{
    const QStringView rest = QStringView(m_text).mid(m_pos);
    // Returns where the closer starts within rest and moves m_pos past it; if there is no closer,
    // it moves m_pos to the end so that NextPart stops.
    const auto closeAt = [&](QStringView closer, qsizetype from) -> qsizetype {
        const qsizetype at = rest.indexOf(closer, from);
        if (at < 0) {
            m_pos = m_text.size();
            return -1;
        }
        m_pos += at + closer.size();
        return at;
    };

    if (rest.startsWith(u"<?")) {
        const qsizetype at = closeAt(u"?>", 2);
        if (at < 0)
            return false;
        const QStringView body = rest.mid(2, at - 2);
        qsizetype nameEnd = 0;
        while (nameEnd < body.size() && !isXmlSpace(body.at(nameEnd)))
            ++nameEnd;
        m_name = body.left(nameEnd).toString();
        m_kind = m_name == u"xml" ? ptXmlProlog : ptPI;
        // trimmed() uses Qt's wider notion of white space, not the XML one.
        m_content = body.mid(nameEnd).trimmed().toString();
        return true;
    }
    if (rest.startsWith(u"<!--")) {
        const qsizetype at = closeAt(u"-->", 4);
        if (at < 0)
            return false;
        m_kind = ptComment;
        m_content = rest.mid(4, at - 4).toString();
        return true;
    }
    if (rest.startsWith(u"<![CDATA[")) {
        const qsizetype at = closeAt(u"]]>", 9);
        if (at < 0)
            return false;
        m_kind = ptCData;
        m_content = rest.mid(9, at - 9).toString();
        if (!m_open.empty()) {
            // Kept escaped, so that resolving the element's text later gives
            // the section's characters back as they stand.
            QString escaped = m_content;
            // End tag text is resolved later, so "&" is escaped now: a section "a&lt;" is stored
            // as "a&amp;lt;" and resolves back to "a&lt;".
            escaped.replace(u'&', QStringLiteral("&amp;"));
            appendText(escaped);
        }
        return true;
    }
    if (rest.startsWith(u"<!")) {
        // A declaration; an internal subset in [...] and quoted texts may hold ">".
        QChar quote;
        int depth = 0;
        // A ">" inside quotes or inside [...] does not end the declaration; a "]" with no "["
        // before it does not push the depth below zero.
        for (qsizetype i = 2; i < rest.size(); ++i) {
            const QChar c = rest.at(i);
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (c == u'[') {
                ++depth;
            } else if (c == u']') {
                depth = std::max(0, depth - 1);
            } else if (c == u'>' && depth == 0) {
                m_kind = ptDtdc;
                m_content = rest.mid(2, i - 2).toString();
                m_pos += i + 1;
                return true;
            }
        }
        m_pos = m_text.size();
        return false;
    }
    if (rest.startsWith(u"</")) {
        qsizetype nameEnd = 2;
        while (nameEnd < rest.size() && !endsName(rest.at(nameEnd)))
            ++nameEnd;
        // Anything between the name and ">" is skipped, so "</a junk>" closes "a".
        const qsizetype at = closeAt(u">", nameEnd);
        if (at < 0)
            return false;
        m_kind = ptEndTag;
        m_name = rest.mid(2, nameEnd - 2).toString();
        const auto same = m_innermostByName.constFind(QStringView(m_name));
        // With no open element of this name, the stack stays as it is and the content stays empty.
        if (same == m_innermostByName.constEnd())
            return true; // closes nothing
        const size_t closed = *same;
        // The content runs from the closing element's first text to everything read since, which
        // includes the text of inner elements.
        m_contentFrom = m_open[closed].textStart;
        m_contentTo = m_textSoFar.size();
        m_contentPending = Pending::EndTag;
        // The element and every one opened inside it close; each element is
        // taken off the stack once, so all end tags together cost no more
        // than the start tags did.
        while (m_open.size() > closed) {
            const OpenElement &inner = m_open.back();
            const QStringView name = QStringView(m_text).mid(inner.nameFrom, inner.nameLength);
            if (inner.outerSameName < 0)
                m_innermostByName.remove(name);
            else
                m_innermostByName.insert(name, quint32(inner.outerSameName));
            m_open.pop_back();
        }
        // The outermost element has closed, so its text is dropped at the next part.
        if (m_open.empty())
            m_clearTextPending = true;
        return true;
    }
    // A "<" followed by anything that cannot start a name leaves m_pos as it was, and the caller
    // reads it as text.
    if (rest.size() < 2 || !isNameStart(rest.at(1)))
        return false;
    return readTag();
}

// A start or empty-element tag at m_pos.
bool TXmlParser::readTag()
{
    const qsizetype size = m_text.size();
    qsizetype pos = m_pos + 1;
    const qsizetype nameStart = pos;
    while (pos < size && !endsName(m_text.at(pos)))
        ++pos;
    m_name = m_text.mid(nameStart, pos - nameStart);
    for (;;) {
        while (pos < size && isXmlSpace(m_text.at(pos)))
            ++pos;
        if (pos >= size)
            break;
        const QChar c = m_text.at(pos);
        if (c == u'>') {
            m_pos = pos + 1;
            m_kind = ptStartTag;
            const QStringView name = QStringView(m_text).mid(nameStart, m_name.size());
            const auto outer = m_innermostByName.constFind(name);
            // Each entry records the name as an offset into m_text, where its text starts in
            // m_textSoFar, and the index of the next open element of the same name further out.
            m_open.push_back({quint32(nameStart), quint32(m_name.size()), quint32(m_textSoFar.size()),
                              outer == m_innermostByName.constEnd() ? -1 : qint32(*outer)});
            // The map's keys are views into m_text, not into m_name, which the next part
            // overwrites.
            m_innermostByName.insert(name, quint32(m_open.size() - 1));
            return true;
        }
        // An empty-element tag opens nothing, so it is not pushed and has no end-tag text.
        if (c == u'/' && pos + 1 < size && m_text.at(pos + 1) == u'>') {
            m_pos = pos + 2;
            m_kind = ptEmptyTag;
            return true;
        }
        // A stray character is skipped, so the loop always moves forward.
        if (c == u'/' || c == u'=' || c == u'<') { // stray: pass over it
            ++pos;
            continue;
        }
        const qsizetype attrStart = pos;
        while (pos < size && !endsName(m_text.at(pos)))
            ++pos;
        const QString attrName = m_text.mid(attrStart, pos - attrStart);
        while (pos < size && isXmlSpace(m_text.at(pos)))
            ++pos;
        QString value;
        // An attribute without "=" is recorded with an empty value.
        if (pos < size && m_text.at(pos) == u'=') {
            ++pos;
            while (pos < size && isXmlSpace(m_text.at(pos)))
                ++pos;
            if (pos >= size)
                break;
            const QChar quote = m_text.at(pos);
            qsizetype valueStart = pos;
            if (quote == u'"' || quote == u'\'') {
                const qsizetype close = m_text.indexOf(quote, pos + 1);
                if (close < 0)
                    break;
                valueStart = pos + 1;
                pos = close;
                value = m_text.mid(valueStart, pos - valueStart);
                ++pos;
            } else {
                // An unquoted value runs to white space or ">", so in "<a x=b/>" the value is "b/"
                // and the tag reads as a start tag.
                while (pos < size && !isXmlSpace(m_text.at(pos)) && m_text.at(pos) != u'>')
                    ++pos;
                value = m_text.mid(valueStart, pos - valueStart);
            }
            for (QChar &v : value) {
                if (v == u'\t' || v == u'\r' || v == u'\n')
                    v = u' ';
            }
            value = resolve(value);
        }
        // Duplicate names are all kept in order, and AttrValue returns the first.
        m_attributes.append({attrName, value});
    }
    // The tag never closes: nothing more can be read.
    m_pos = size;
    clearPart();
    return false;
}
