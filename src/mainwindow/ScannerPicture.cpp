/*
 * Draws the program's scanner picture in two forms from one set of shape constants: PaintScanner
 * paints it with a QPainter on a 16 x 16 grid, ScannerPicture scales that grid to a pixmap of the
 * size asked, and ScannerSvg writes the same shapes as an SVG document. Outline, handle and light
 * shades all derive from the one colour given, so a single argument sets the whole picture.
 */
#include "mainwindow/ScannerPicture.h"

#include <QPainter>
#include <QPainterPath>

namespace arvo {

namespace {

// The shapes, shared by the painter and the SVG document so the two never drift apart.
constexpr double kLine = 0.8;
constexpr double kHandleX = 6.3, kHandleY = 9.6, kHandleW = 3.4, kHandleH = 6.0, kHandleR = 1.2;
// The head ring spans y 0.4 to 11.6 and so covers the handle's top from 9.6 down; it is drawn
// after the handle and lies over it.
constexpr double kHeadX = 8, kHeadY = 6, kHeadR = 5.6, kCoilR = 2.6, kLightR = 1.3;

QColor Outline(const QColor& colour) {
    return colour.darker(170);
}
QColor Handle(const QColor& colour) {
    return colour.darker(115);
}
QColor Light(const QColor& colour) {
    return colour.lighter(160);
}

// A full circle as SVG path data: two half arcs.
QString Circle(double cx, double cy, double r) {
    // Starts at the circle's rightmost point, arcs to the leftmost and back; in SVG an arc whose
    // two ends are the same point draws nothing, hence two halves. Example: Circle(8, 6, 2.6)
    // gives "M10.6,6 A2.6,2.6 0 1,0 5.4,6 A2.6,2.6 0 1,0 10.6,6 Z".
    return QStringLiteral("M%1,%2 A%3,%3 0 1,0 %4,%2 A%3,%3 0 1,0 %1,%2 Z")
        .arg(cx + r)
        .arg(cy)
        .arg(r)
        .arg(cx - r);
}

} // namespace

void PaintScanner(QPainter& p, const QColor& colour) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Outline(colour), kLine));
    p.setBrush(Handle(colour));
    p.drawRoundedRect(QRectF(kHandleX, kHandleY, kHandleW, kHandleH), kHandleR, kHandleR);
    // The head: a ring around the reading coil.
    QPainterPath head;
    head.addEllipse(QPointF(kHeadX, kHeadY), kHeadR, kHeadR);
    // With the path's default odd-even fill, the inner circle stays unfilled, which leaves a ring.
    head.addEllipse(QPointF(kHeadX, kHeadY), kCoilR, kCoilR);
    p.setBrush(colour);
    p.drawPath(head);
    // The coil's light.
    p.setPen(Qt::NoPen);
    p.setBrush(Light(colour));
    p.drawEllipse(QPointF(kHeadX, kHeadY), kLightR, kLightR);
    // The caller's pen, brush and render hints come back unchanged.
    p.restore();
}

QPixmap ScannerPicture(const QColor& colour, int size) {
    QPixmap pixmap(size, size);
    // A new QPixmap's contents are undefined, so it is cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    // Maps the 16-unit grid onto the pixmap: at size 32 the factor is 2 and the head's centre
    // lands on pixel (16, 12).
    p.scale(size / 16.0, size / 16.0);
    PaintScanner(p, colour);
    return pixmap;
}

QString ScannerSvg(const QColor& colour) {
    const QString outline = Outline(colour).name();
    // The two circles share one path with fill-rule evenodd, so the coil is cut out as in the
    // painter. The light circle sits outside the stroked group and has no outline, matching the
    // painter's NoPen.
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" "
               "viewBox=\"0 0 16 16\">\n"
               "  <g stroke=\"%1\" stroke-width=\"%2\">\n"
               "    <rect x=\"%3\" y=\"%4\" width=\"%5\" height=\"%6\" rx=\"%7\" fill=\"%8\"/>\n"
               "    <path fill-rule=\"evenodd\" fill=\"%9\" d=\"%10 %11\"/>\n"
               "  </g>\n"
               "  <circle cx=\"%12\" cy=\"%13\" r=\"%14\" fill=\"%15\"/>\n"
               "</svg>\n")
        .arg(outline)
        .arg(kLine)
        .arg(kHandleX)
        .arg(kHandleY)
        .arg(kHandleW)
        .arg(kHandleH)
        .arg(kHandleR)
        .arg(Handle(colour).name())
        .arg(colour.name())
        .arg(Circle(kHeadX, kHeadY, kHeadR), Circle(kHeadX, kHeadY, kCoilR))
        .arg(kHeadX)
        .arg(kHeadY)
        .arg(kLightR)
        .arg(Light(colour).name());
}

} // namespace arvo
