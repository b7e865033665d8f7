#pragma once

#include <QString>

// The download dialog's progress display as pure functions, so that both
// programs show the same lines.

// The bar's maximum after a response with `headers`: the number after
// "Content-Length: " (exact case) up to the next CR LF within 20
// characters, when it is a whole number from 0 to 2147483647; otherwise
// `current`.
int progressMaximum(const QString &headers, int current);

struct ProgressLines
{
    bool show = false; // false: the display keeps what it shows
    int position = 0;
    QString received; // l_rec
    QString speed;    // l_speed, empty: keep the previous text
    QString timeLeft; // l_tleft, empty: keep the previous text
};

// One notification: `received` bytes so far, `chunk` of them since the
// previous one `interval` seconds ago. Nothing is shown unless `maximum`
// exceeds `chunk`; without bytes or measurable time the speed and time
// lines keep their text.
ProgressLines progressLines(qint64 received, int maximum, qint64 chunk, double interval);
