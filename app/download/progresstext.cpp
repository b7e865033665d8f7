/*
 * Turns raw download counts into the dialog's display. progressMaximum reads a body size from
 * reply headers. progressLines derives the bar range and position, and the received, speed and
 * time texts, from the bytes so far, that maximum and the latest chunk's rate.
 */
#include "app/download/progresstext.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>

namespace {
// A bar range that a maximum past the bar's int is scaled into.
constexpr int scaledBar = 1 << 30;
} // namespace

qint64 progressMaximum(const QString &headers, qint64 current)
{
    static const QString key = QStringLiteral("Content-Length: ");
    const qsizetype at = headers.indexOf(key);
    if (at < 0)
        return current;
    // When no CR LF lies within the 20 characters, the whole window has to parse as a number. A
    // key at the very end still reads: "Content-Length: 5000" gives 5000.
    const QString window = headers.mid(at + key.size(), 20);
    const qsizetype end = window.indexOf(QStringLiteral("\r\n"));
    const QString digits = end < 0 ? window : window.left(end);
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    if (!ok || value < 0)
        return current;
    return value;
}

ProgressLines progressLines(qint64 received, qint64 maximum, qint64 chunk, double interval)
{
    ProgressLines lines;
    if (maximum <= chunk || maximum <= 0)
        return lines;
    lines.show = true;
    // An understated maximum can be passed. The bar and the percentage use the clamped count,
    // while the kB text shows the real one.
    const qint64 shown = std::clamp<qint64>(received, 0, maximum);
    if (maximum <= std::numeric_limits<int>::max()) {
        lines.barMaximum = int(maximum);
        lines.position = int(shown);
    } else {
        // Example: with a 4 GiB maximum and 1 GiB received, the position is 2^28 of 2^30, a
        // quarter of the bar.
        lines.barMaximum = scaledBar;
        lines.position = int((long double)shown / maximum * scaledBar);
    }
    const long double kilo = 1024;
    // A half goes to the even number.
    std::fesetround(FE_TONEAREST);
    const long double percent = std::nearbyintl((long double)shown / maximum * 100);
    lines.received = QString::asprintf("Downloaded : %3.2LfkB of %3.2LfkB (%2d%%)", received / kilo,
                                       maximum / kilo, int(std::clamp<long double>(percent, 0, 100)));
    if (chunk > 0 && interval > 0) {
        const long double rate = (long double)chunk / interval;
        lines.speed = QString::asprintf("Speed : %3.2LfkB/s", rate / kilo);
        // Remaining bytes divided by the latest chunk's rate: 1024 kB left at 256 kB/s gives 4s.
        lines.timeLeft = QString::asprintf("Time : %1.0Lfs", (maximum - received) / rate);
    }
    return lines;
}
