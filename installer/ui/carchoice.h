#pragma once

#include <QDialog>

class QListWidget;
class QToolButton;

// The car choice dialog: the front-end fills `ListBox1` with the free car
// models, runs the dialog modally and, after OK, reads `SelectedCar`.
class TForm7 : public QDialog
{
    Q_OBJECT

public:
    explicit TForm7(QWidget *parent = nullptr);

    // Adds one model; the list keeps its entries sorted ignoring ASCII case.
    void addCar(const QString &model);

    QListWidget *ListBox1 = nullptr;
    QToolButton *SpeedButton1 = nullptr;
    QToolButton *SpeedButton2 = nullptr;

    // The model chosen with Install; kept between runs, set only by Install.
    QString SelectedCar;

public Q_SLOTS:
    void SpeedButton1Click();
    void SpeedButton2Click();

protected:
    void showEvent(QShowEvent *event) override;
};
