/*
 * Keeps a top-level window at a given frame-inclusive size by giving it that size minus its frame
 * margins. setOuterSize creates an OuterSizeKeeper that is a child of the window and filters its
 * events. On each Show it rechecks the margins every 25 ms, up to 80 times (about two seconds).
 * Moves and resizes also trigger a recheck. Each change in the margins recomputes the client size.
 */
#include "platform/outersize.h"

#include <QEvent>
#include <QMargins>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

// How long after a show the frame's margins are still looked for: window
// managers frame a new window within a few hundred milliseconds.
constexpr int kFramePollIntervalMs = 25;
constexpr int kFramePollCount = 80;

class OuterSizeKeeper : public QObject
{
public:
    OuterSizeKeeper(QWidget *window, QSize outer, bool minimum)
        : QObject(window), m_window(window), m_outer(outer), m_minimum(minimum)
    {
        window->installEventFilter(this);
        // No margins are known yet, so the client first gets the whole outer size.
        apply(QMargins());
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window) {
            switch (event->type()) {
            case QEvent::Show:
                m_polls = 0;
                poll();
                break;
            case QEvent::Move:
            case QEvent::Resize:
                check();
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QMargins currentMargins() const
    {
        QWindow *handle = m_window->windowHandle();
        return handle ? handle->frameMargins() : QMargins();
    }

    void poll()
    {
        check();
        // The count restarts on each Show; once it runs out, only Move and Resize events recheck
        // the margins.
        if (++m_polls < kFramePollCount) {
            QPointer<OuterSizeKeeper> self(this);
            QTimer::singleShot(kFramePollIntervalMs, this, [self] {
                if (self)
                    self->poll();
            });
        }
    }

    void check()
    {
        const QMargins margins = currentMargins();
        if (margins != m_applied)
            apply(margins);
    }

    void apply(const QMargins &margins)
    {
        // Outer 400x300 with margins 4, 24, 4, 4 (left, top, right, bottom) gives a 392x272
        // client.
        const QSize client(m_outer.width() - margins.left() - margins.right(),
                           m_outer.height() - margins.top() - margins.bottom());
        if (m_minimum)
            m_window->setMinimumSize(client);
        // Only a window still at the size this keeper gave it is corrected.
        if (!m_resizedOnce || m_window->size() == m_clientSet)
            m_window->resize(client);
        // Remembered so a later apply can tell whether the user has resized the window since.
        m_clientSet = client;
        m_resizedOnce = true;
        m_applied = margins;
    }

    QWidget *m_window;
    QSize m_outer;
    bool m_minimum;
    QMargins m_applied;
    QSize m_clientSet;
    bool m_resizedOnce = false;
    int m_polls = 0;
};

} // namespace

void setOuterSize(QWidget *window, QSize outer, bool minimum)
{
    // The window is the keeper's parent, so the keeper is deleted with it.
    new OuterSizeKeeper(window, outer, minimum);
}
