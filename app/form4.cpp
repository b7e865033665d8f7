#include "app/form4.h"

#include "platform/core/settingsstore.h"
#include "platform/programstart.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The product's badge: the style's icons come no larger than 32 pixels and
// would stand lost in the box.
QPixmap productPicture()
{
    QPixmap picture(96, 96);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 255));
    painter.drawRoundedRect(QRectF(4, 4, 88, 88), 14, 14);
    QFont font(QStringLiteral("Tahoma"));
    font.setBold(true);
    font.setPixelSize(30);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("KOX"));
    return picture;
}

// Whether the bold face of `bold`'s family draws its strokes no heavier than
// the regular face. The Tahoma that stands in for the Windows font here has
// such a bold file: its own spacing, the regular outlines.
bool boldLooksRegular(const QFont &bold)
{
    QFont regular = bold;
    regular.setBold(false);
    const auto stemWidth = [](const QFont &font) {
        QPainterPath path;
        path.addText(0, 0, font, QStringLiteral("l"));
        return path.boundingRect().width();
    };
    return stemWidth(bold) <= stemWidth(regular);
}

// The product name in bold. Where the bold face looks regular, the text is
// drawn twice one pixel apart, as Windows draws a bold it has no face for.
class ProductLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (!font().bold() || !boldLooksRegular(font()))
            return QLabel::paintEvent(event);
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(foregroundRole()));
        const QRect area = contentsRect();
        painter.drawText(area.adjusted(0, 0, -1, 0), int(alignment()), text());
        painter.drawText(area.adjusted(1, 0, 0, 0), int(alignment()), text());
    }
};

} // namespace

TForm4::TForm4(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(305, 378);

    auto *layout = new QVBoxLayout(this);
    auto *picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Image1"));
    picture->setPixmap(productPicture());
    picture->setAlignment(Qt::AlignCenter);
    layout->addWidget(picture);

    auto *product = new ProductLabel(QStringLiteral("Kox Manager"), this);
    product->setObjectName(QStringLiteral("Label1"));
    product->setAlignment(Qt::AlignRight);
    QFont productFont(QStringLiteral("Tahoma"));
    productFont.setBold(true);
    productFont.setPointSize(14);
    product->setFont(productFont);
    QPalette productPalette = product->palette();
    productPalette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    product->setPalette(productPalette);
    layout->addWidget(product);

    Label2 = new QLabel(QStringLiteral("Version v"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setAlignment(Qt::AlignRight);
    layout->addWidget(Label2);

    auto *credits =
        new QLabel(QStringLiteral("Made by the KOX team.\nThanks to every mod author and player."), this);
    credits->setAlignment(Qt::AlignCenter);
    credits->setWordWrap(true);
    layout->addWidget(credits, 1);

    auto *buttons = new QHBoxLayout;
    SpeedButton2 = new QToolButton(this);
    SpeedButton2->setObjectName(QStringLiteral("SpeedButton2"));
    SpeedButton2->setText(QStringLiteral("Donate"));
    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setText(QStringLiteral("OK"));
    // Flat buttons show no frame until the mouse is over them; the picture
    // tells them from a plain caption.
    SpeedButton2->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
    SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    for (QToolButton *button : {SpeedButton2, SpeedButton1}) {
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setFixedSize(75, 25);
    }
    buttons->addWidget(SpeedButton2);
    buttons->addStretch(1);
    buttons->addWidget(SpeedButton1);
    layout->addLayout(buttons);

    connect(SpeedButton1, &QToolButton::clicked, this, &TForm4::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TForm4::SpeedButton2Click);
}

void TForm4::SpeedButton1Click()
{
    accept();
}

void TForm4::SpeedButton2Click()
{
    openWithDesktop(SettingsStore::webServer() + QStringLiteral("/data/donate.html"));
}
