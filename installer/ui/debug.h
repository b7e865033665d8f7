#pragma once

#include "installer/installlogreport.h"

#include <QWidget>

class QMessageBox;
class QPlainTextEdit;
class QSplitter;

// Shows an application-modal box with one OK button and no icon and returns
// at once: the caller goes on while the player reads it. The box deletes
// itself when closed; its `finished` signal says when. It comes up centred
// over `centreOn` when given, else over its parent.
QMessageBox *openBox(QWidget *parent, const QString &caption, const QString &text,
                     QWidget *centreOn = nullptr);

// The install log window ("Debug Info"): the lines of every run in `output`,
// the uninstall script of the latest install in `viewscript`. Hidden until a
// run ends after an error line; then it tells the player and shows itself.
class Tdebug : public QWidget
{
    Q_OBJECT

public:
    explicit Tdebug(QWidget *parent = nullptr);

    // Appends one line (or several, when the text holds line breaks).
    void addLine(const QString &text);
    void setScript(const QStringList &lines);

    // The window the log centres on when it shows itself.
    void setCentreOn(QWidget *window) { m_centreOn = window; }

    QPlainTextEdit *output = nullptr;
    QSplitter *Splitter1 = nullptr;
    QPlainTextEdit *viewscript = nullptr;

public Q_SLOTS:
    void outputChange();

private:
    InstallLogReport m_report;
    QWidget *m_centreOn = nullptr;
};
