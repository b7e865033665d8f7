#pragma once

#include <QDialog>

class QLabel;
class QToolButton;

// The about box.
class TForm4 : public QDialog
{
    Q_OBJECT
public:
    explicit TForm4(QWidget *parent = nullptr);

    QLabel *Label2 = nullptr;            // "Version: ..." before every showing
    QToolButton *SpeedButton1 = nullptr; // OK
    QToolButton *SpeedButton2 = nullptr; // Donate

public Q_SLOTS:
    void SpeedButton1Click();
    void SpeedButton2Click();
};
