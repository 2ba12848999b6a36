// Renders the user guide from its Markdown source into a PDF: render-user-guide <in.md> <out.pdf>
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>

#include <cstdio>

int main(int argc, char** argv) {
    // Built before the argument check because fonts and PDF painting need a GUI application.
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <guide.md> <guide.pdf>\n", argv[0]);
        // Exit status 2 is for wrong usage; every read or write failure below returns 1.
        return 2;
    }
    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[1], qPrintable(source.errorString()));
        return 1;
    }
    QTextDocument guide;
    // The guide's text defaults to 11-point DejaVu Sans where the Markdown sets no other font.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(11);
    guide.setDefaultFont(font);
    // The whole source is read at once and taken as UTF-8.
    guide.setMarkdown(QString::fromUtf8(source.readAll()));

    // Written beside the final name first, so that a failed run leaves no broken PDF behind.
    QSaveFile pdf(QString::fromLocal8Bit(argv[2]));
    if (!pdf.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[2], qPrintable(pdf.errorString()));
        return 1;
    }
    {
        // Kept in its own block so the writer is destroyed before the file is committed.
        QPdfWriter writer(&pdf);
        writer.setTitle(QStringLiteral("Arvo Scanner User Guide"));
        writer.setCreator(QStringLiteral("Arvo Scanner"));
        // 300 dots per inch on A4 portrait with 20 mm margins on every side.
        writer.setResolution(300);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter));
        guide.print(&writer);
    }
    // commit moves the finished file to its final name; on failure any earlier PDF of that name
    // stays as it was.
    if (!pdf.commit()) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[2], qPrintable(pdf.errorString()));
        return 1;
    }
    return 0;
}
