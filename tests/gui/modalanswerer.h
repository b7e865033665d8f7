#pragma once

#include "testsupport.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

// Answers the modal windows a test's action opens: every 20 ms it looks at
// the active modal widget and hands each new one to `answer`, which closes it.
// The modal boxes seen are kept for the test's checks.
class ModalAnswerer
{
public:
    using Answer = std::function<void(QWidget *)>;

    explicit ModalAnswerer(Answer answer) : m_answer(std::move(answer))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || modal == m_last.data())
                return;
            m_last = modal;
            m_seen.append(describe(modal));
            m_answer(modal);
        });
        m_timer.start(20);
    }

    // "caption|text" for message boxes, "objectName" for other windows.
    const QStringList &seen() const { return m_seen; }

    static QString describe(QWidget *widget)
    {
        if (auto *box = qobject_cast<QMessageBox *>(widget))
            return box->windowTitle() + u'|' + box->text();
        return widget->objectName();
    }

    static void acceptBox(QWidget *widget)
    {
        if (auto *box = qobject_cast<QMessageBox *>(widget))
            box->accept();
    }

private:
    Answer m_answer;
    QTimer m_timer;
    QPointer<QWidget> m_last; // cleared when the window is destroyed
    QStringList m_seen;
};

using testsupport::waitUntil;
