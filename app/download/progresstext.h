#pragma once

#include <QString>

// The download dialog's progress display as pure functions, so that both
// programs show the same lines. Sizes are 64-bit: a body may pass 2 GB, and
// may bring more than it announced or announce nothing.

// The maximum after a response with `headers`: the number after
// "Content-Length: " (exact case) up to the next CR LF within 20
// characters, when it is a whole number that is not negative; otherwise
// `current`.
qint64 progressMaximum(const QString &headers, qint64 current);

struct ProgressLines
{
    bool show = false;    // false: the display keeps what it shows
    int barMaximum = 100; // the bar's range, scaled down for sizes past its int
    int position = 0;     // 0..barMaximum
    QString received;     // l_rec; its percentage always lies in 0..100
    QString speed;        // l_speed, empty: keep the previous text
    QString timeLeft;     // l_tleft, empty: keep the previous text
};

// One notification: `received` bytes so far, `chunk` of them since the
// previous one `interval` seconds ago. Nothing is shown unless `maximum`
// exceeds `chunk`; without bytes or measurable time the speed and time
// lines keep their text.
ProgressLines progressLines(qint64 received, qint64 maximum, qint64 chunk, double interval);
