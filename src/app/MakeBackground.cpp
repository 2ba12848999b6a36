// Paints the main window's background picture and writes it as a JPEG file: a pale sky with
// the rings a reader sends out, rising from the lower right corner. The window covers its
// client area with it, so the middle stays calm enough for text and the list to sit on.
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.jpg\n", argv[0]);
        return 2;
    }
    const int width = 1024;
    const int height = 768;
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, width * 0.35, height);
    sky.setColorAt(0.0, QColor(0xfa, 0xfc, 0xfe));
    sky.setColorAt(0.55, QColor(0xec, 0xf3, 0xfa));
    sky.setColorAt(1.0, QColor(0xd6, 0xe5, 0xf3));
    p.fillRect(image.rect(), sky);

    // A soft glow where the rings start.
    const QPointF source(width * 1.02, height * 1.05);
    QRadialGradient glow(source, width * 0.55);
    glow.setColorAt(0.0, QColor(0x9c, 0xc4, 0xe8, 120));
    glow.setColorAt(1.0, QColor(0x9c, 0xc4, 0xe8, 0));
    p.fillRect(image.rect(), glow);

    // The rings, fading as they spread.
    p.setBrush(Qt::NoBrush);
    for (int ring = 0; ring < 9; ++ring) {
        const double radius = 120 + ring * 81;
        const int alpha = 70 - ring * 7;
        p.setPen(QPen(QColor(0xff, 0xff, 0xff, alpha + 40), 14 - ring));
        p.drawEllipse(source, radius, radius);
        p.setPen(QPen(QColor(0x6f, 0xa3, 0xd2, alpha), 1.6));
        p.drawEllipse(source, radius + 9, radius + 9);
    }

    // A thin band of colour along the top, under the menu bar.
    QLinearGradient band(0, 0, width, 0);
    band.setColorAt(0.0, QColor(0x1f, 0x6f, 0xb2));
    band.setColorAt(1.0, QColor(0x2e, 0x9d, 0x4a));
    p.fillRect(QRect(0, 0, width, 6), band);
    p.end();

    QImageWriter writer(QString::fromLocal8Bit(argv[1]), "jpeg");
    writer.setQuality(90);
    if (!writer.write(image)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(writer.errorString()));
        return 1;
    }
    return 0;
}
