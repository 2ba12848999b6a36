/*
 * Draws the emblem and makes the labels that the about box and the update window share.
 */
#include "owner/Picture.h"

#include <QFont>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>

namespace arvo::owner {

QPixmap OwnerPicture() {
    constexpr int kSize = 96;
    QPixmap picture(kSize, kSize);
    // The transparent fill leaves the corners outside the rounded square clear.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient shade(0, 0, 0, kSize);
    shade.setColorAt(0, QColor(0x2f, 0x80, 0x5a));
    shade.setColorAt(1, QColor(0x1b, 0x4d, 0x36));
    painter.setBrush(shade);
    painter.setPen(Qt::NoPen);
    // A 4-pixel margin on each side leaves an 88-pixel square with corner radii of 16.
    painter.drawRoundedRect(QRectF(4, 4, kSize - 8, kSize - 8), 16, 16);
    // A scanner's reading window.
    painter.setBrush(QColor(0xe8, 0xf5, 0xee));
    // At x 28 and 40 wide, the circle is centred on 48, half of kSize.
    painter.drawEllipse(QRectF(28, 16, 40, 40));
    QFont font;
    font.setBold(true);
    font.setPixelSize(18);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The text band runs from y 60 to 88, below the circle, which ends at 56.
    painter.drawText(QRectF(0, 60, kSize, 28), Qt::AlignCenter, QStringLiteral("Arvo"));
    return picture;
}

QLabel* OwnerLabel(QWidget* parent, const char* name, const char* caption) {
    auto* label = new QLabel(QString::fromLatin1(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(14);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace arvo::owner
