// The download dialog's progress lines: any header text and any counts a
// reply can bring. The percentage stays in 0..100, the bar in its range,
// and no conversion overflows (UBSan watches the arithmetic).
#include "app/download/progresstext.h"
#include "fuzzsupport.h"

#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <limits>

namespace {

template <typename T> T take(const uint8_t *&data, size_t &size)
{
    T value{};
    const size_t n = std::min(size, sizeof(T));
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace fuzzsupport;
    // Counts as a reply can make them: none negative.
    const qint64 received = take<qint64>(data, size) & std::numeric_limits<qint64>::max();
    const qint64 current = take<qint64>(data, size) & std::numeric_limits<qint64>::max();
    const qint64 chunk = std::min(received, take<qint64>(data, size) & std::numeric_limits<qint64>::max());
    const double interval = take<double>(data, size);
    const QString headers = QString::fromLatin1(bytes(data, size));

    const qint64 maximum = progressMaximum(headers, current);
    check(maximum >= 0, "a negative maximum");
    check(maximum == current || headers.contains(QStringLiteral("Content-Length: ")),
          "a maximum without a Content-Length");

    const ProgressLines lines = progressLines(received, maximum, chunk, interval);
    if (!lines.show)
        return 0;
    check(maximum > chunk, "lines shown for a chunk as big as the maximum");
    check(lines.barMaximum > 0 && lines.position >= 0 && lines.position <= lines.barMaximum,
          "the bar's position outside its range");
    static const QRegularExpression percent(QStringLiteral("\\( ?(\\d+)%\\)$"));
    const QRegularExpressionMatch match = percent.match(lines.received);
    check(match.hasMatch(), "no percentage in the received line");
    const int shown = match.captured(1).toInt();
    check(shown >= 0 && shown <= 100, "a percentage outside 0..100");
    return 0;
}
