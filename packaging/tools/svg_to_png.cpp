// svg_to_png: renders an SVG file into a square PNG of the given size. The
// build uses it for the hicolor icon sizes, so the PNGs always match the SVG.

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <cstdio>

namespace {

constexpr int kUsageError = 2;
constexpr int kSmallest = 1;
constexpr int kLargest = 4096;

int fail(const char* what, const QString& detail)
{
    std::fprintf(stderr, "svg_to_png: %s %s\n", what, detail.toLocal8Bit().constData());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("Usage: svg_to_png INPUT.svg SIZE OUTPUT.png\n", stderr);
        return kUsageError;
    }
    const QString input = QString::fromLocal8Bit(argv[1]);
    bool ok = false;
    const int size = QByteArray(argv[2]).toInt(&ok);
    const QString output = QString::fromLocal8Bit(argv[3]);
    if (!ok || size < kSmallest || size > kLargest) {
        std::fprintf(stderr, "svg_to_png: size must be %d to %d\n", kSmallest, kLargest);
        return kUsageError;
    }

    QSvgRenderer renderer(input);
    if (!renderer.isValid())
        return fail("cannot read", input);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    if (!image.save(output, "PNG"))
        return fail("cannot write", output);
    return 0;
}
