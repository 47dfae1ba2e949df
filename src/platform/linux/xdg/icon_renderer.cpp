/*
 * Draws icons into a transparent square and returns it as PNG bytes, or nothing on failure.
 * renderIconPNG chooses by file extension: SVG files go to QSvgRenderer, other files are decoded
 * by QImageReader and then share drawRaster with renderArgbIconPNG. Both routes place the picture
 * with fitted and finish in encode.
 */
#include "platform/linux/xdg/icon_renderer.hpp"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>

#include "platform/linux/xdg/small_file.hpp"

namespace kestrune::xdg {

namespace {

std::optional<Bytes> encode(const QImage& image) {
    QByteArray data;
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
    return Bytes(data.begin(), data.end());
}

QImage canvas(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, which would show around an icon that is not square.
    image.fill(Qt::transparent);
    return image;
}

QRectF fitted(QSizeF source, int size) {
    // A source without a size, such as an SVG that declares none, fills the whole square.
    if (source.isEmpty()) return QRectF(0, 0, size, size);
    // A 200x100 source in a 64 square is scaled to 64x32 and placed at (0, 16).
    QSizeF scaled = source.scaled(size, size, Qt::KeepAspectRatio);
    return QRectF((size - scaled.width()) / 2, (size - scaled.height()) / 2, scaled.width(), scaled.height());
}

// Text in an SVG needs the font database, and that aborts the process without a QGuiApplication.
bool canDrawSvg(const QByteArray& data) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return true;
    if (data.startsWith("\x1f\x8b")) return false;  // compressed: no cheap look inside
    QXmlStreamReader xml(data);
    // Malformed XML also ends this loop; the data then passes, and the renderer's own isValid
    // check decides.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement &&
            (xml.name() == u"text" || xml.name() == u"textArea"))
            return false;
    }
    return true;
}

std::optional<Bytes> drawRaster(const QImage& source, int size) {
    // A failed decode arrives here as a null image.
    if (source.isNull()) return std::nullopt;
    QImage image = canvas(size);
    {
        // The inner scope ends the painter before the image it draws on is converted.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(fitted(source.size(), size), source);
    }
    return encode(image.convertToFormat(QImage::Format_RGBA8888));
}

}  // namespace

std::optional<Bytes> renderIconPNG(const std::string& path, int size) {
    if (size <= 0 || size > kMaxIconDimension) return std::nullopt;
    auto contents = readSmallFile(path, kMaxIconFileSize);
    if (!contents) return std::nullopt;
    // A view: contents outlives every use of data below.
    QByteArray data = QByteArray::fromRawData(contents->data(), static_cast<qsizetype>(contents->size()));
    if (path.ends_with(".svg") || path.ends_with(".svgz")) {
        if (!canDrawSvg(data)) return std::nullopt;
        QSvgRenderer renderer(data);
        if (!renderer.isValid()) return std::nullopt;
        QImage image = canvas(size);
        {
            QPainter painter(&image);
            renderer.render(&painter, fitted(renderer.defaultSize(), size));
        }
        return encode(image.convertToFormat(QImage::Format_RGBA8888));
    }
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Asks for the dimensions before any pixels are decoded, so an oversized image costs no large
    // allocation. A format that cannot tell its size up front is turned down.
    QSize dims = reader.size();
    if (!dims.isValid() || dims.width() > kMaxIconDimension || dims.height() > kMaxIconDimension)
        return std::nullopt;
    return drawRaster(reader.read(), size);
}

std::optional<Bytes> renderArgbIconPNG(const std::uint32_t* pixels, int width, int height, int size) {
    if (!pixels || width <= 0 || height <= 0 || width > kMaxIconDimension || height > kMaxIconDimension)
        return std::nullopt;
    // Wraps the caller's pixels without copying, so they must stay valid until the call returns.
    // Rows are packed at four bytes a pixel, and the width limit keeps that product small.
    QImage source(reinterpret_cast<const uchar*>(pixels), width, height, width * 4, QImage::Format_ARGB32);
    return drawRaster(source, size);
}

}  // namespace kestrune::xdg
