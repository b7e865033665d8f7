#include "app/download/progresstext.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>

int progressMaximum(const QString &headers, int current)
{
    static const QString key = QStringLiteral("Content-Length: ");
    const qsizetype at = headers.indexOf(key);
    if (at < 0)
        return current;
    const QString window = headers.mid(at + key.size(), 20);
    const qsizetype end = window.indexOf(QStringLiteral("\r\n"));
    const QString digits = end < 0 ? window : window.left(end);
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    if (!ok || value < 0 || value > std::numeric_limits<qint32>::max())
        return current;
    return int(value);
}

ProgressLines progressLines(qint64 received, int maximum, qint64 chunk, double interval)
{
    ProgressLines lines;
    if (maximum <= chunk)
        return lines;
    lines.show = true;
    const long double kilo = 1024;
    lines.position = int(std::clamp<qint64>(received, 0, maximum));
    // A half goes to the even number.
    std::fesetround(FE_TONEAREST);
    const long double percent = std::nearbyintl((long double)received / maximum * 100);
    lines.received = QString::asprintf("Downloaded : %3.2LfkB of %3.2LfkB (%2d%%)", received / kilo,
                                       maximum / kilo, int(percent));
    if (chunk > 0 && interval > 0) {
        const long double rate = (long double)chunk / interval;
        lines.speed = QString::asprintf("Speed : %3.2LfkB/s", rate / kilo);
        lines.timeLeft = QString::asprintf("Time : %1.0Lfs", (maximum - received) / rate);
    }
    return lines;
}
