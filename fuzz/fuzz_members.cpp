// Package and container files read by member: every name that stands in a
// start marker is read and written out, with both frame characters.
#include "fuzzsupport.h"
#include "packages/memberreader.h"
#include "platform/core/error.h"

#include <QSet>

namespace {

// The names of the start markers in `file` ("<frame>NAME<frame>0sf" or
// "...1sf"), a few of them at most.
QList<QByteArray> startNames(const QByteArray &file, char frame)
{
    QList<QByteArray> names;
    qsizetype open = file.indexOf(frame);
    while (open >= 0 && names.size() < 16) {
        const qsizetype close = file.indexOf(frame, open + 1);
        if (close < 0)
            break;
        const QByteArray flag = file.mid(close + 1, 3);
        if (flag == "0sf" || flag == "1sf")
            names.append(file.mid(open + 1, close - open - 1));
        open = close;
    }
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace fuzzsupport;
    const QByteArray file = bytes(data, size);
    const QString path = scratch(QStringLiteral("members.bin"));
    const QString out = scratch(QStringLiteral("member.out"));
    writeFile(path, file);
    for (const char frame : {'!', '|'}) {
        try {
            const MemberReader reader(path, frame);
            reader.contains(QStringLiteral("KOX.XML"));
            for (const QByteArray &name : startNames(file, frame)) {
                const QString memberName = QString::fromLatin1(name);
                try {
                    const std::optional<QByteArray> content = reader.read(memberName);
                    if (content && reader.extract(out, memberName)) {
                        QFile written(out);
                        check(written.open(QIODevice::ReadOnly) && written.readAll() == *content,
                              "extracted file differs from the member read");
                    }
                } catch (const KoxError &) {
                }
            }
        } catch (const KoxError &) {
        }
    }
    return 0;
}
