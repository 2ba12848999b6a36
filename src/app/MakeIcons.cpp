// Writes the program's icons for the desktop's hicolor icon theme: the picture that the
// notification area shows while a scanner is connected, as PNG files at the theme's usual sizes
// and as a scalable SVG file, each named after the application's id.
//   arvo-make-icons OUTPUT_FOLDER APPLICATION_ID
#include "mainwindow/ScannerPicture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

bool Fail(const QString& text) {
    std::fprintf(stderr, "arvo-make-icons: %s\n", qPrintable(text));
    return false;
}

bool WritePng(const QString& folder, const QString& id, int size) {
    const QString dir = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
    if (!QDir().mkpath(dir))
        return Fail(QStringLiteral("cannot create %1").arg(dir));
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.scale(size / 16.0, size / 16.0);
        arvo::PaintScanner(p, arvo::kScannerConnectedColour);
    }
    const QString file = QStringLiteral("%1/%2.png").arg(dir, id);
    if (!image.save(file, "PNG"))
        return Fail(QStringLiteral("cannot write %1").arg(file));
    return true;
}

bool WriteSvg(const QString& folder, const QString& id) {
    const QString dir = folder + QStringLiteral("/scalable/apps");
    if (!QDir().mkpath(dir))
        return Fail(QStringLiteral("cannot create %1").arg(dir));
    QFile file(QStringLiteral("%1/%2.svg").arg(dir, id));
    const QByteArray svg = arvo::ScannerSvg(arvo::kScannerConnectedColour).toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(svg) != svg.size() || !file.flush())
        return Fail(QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER APPLICATION_ID\n", argv[0]);
        return 2;
    }
    const QString folder = QFile::decodeName(argv[1]);
    const QString id = QString::fromUtf8(argv[2]);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        if (!WritePng(folder, id, size))
            return 1;
    }
    return WriteSvg(folder, id) ? 0 : 1;
}
