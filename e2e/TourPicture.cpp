/*
 * Judges screenshots by counting their colours and lays them all out on one contact sheet.
 * Histogram, shared by IsBlank and ShowsSomething, counts pixels per RGB value in a rectangle;
 * ContactSheet only scales and draws.
 */
#include "e2e/TourPicture.h"

#include <QFont>
#include <QHash>
#include <QPainter>

namespace
{
constexpr int TILE_WIDTH = 400;
constexpr int TILE_HEIGHT = 250;
constexpr int CAPTION_HEIGHT = 28;
constexpr int GAP = 12;

// Converting the copy to RGB32 lets each pixel be read as one QRgb, and the mask drops alpha.
QHash<QRgb, int> Histogram(const QImage& image, const QRect& rect)
{
    QHash<QRgb, int> count;
    const QImage part = image.copy(rect).convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < part.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(part.constScanLine(y));
        for (int x = 0; x < part.width(); ++x) {
            ++count[line[x] & 0xffffffu];
        }
    }
    return count;
}
}

bool TourPicture::IsBlank(const QImage& image, QString* why)
{
    auto blank = [why](const QString& reason) {
        if (why != nullptr) {
            *why = reason;
        }
        return true;
    };
    // Under 100 px either way does not count as a screenshot.
    if (image.isNull() || image.width() < 100 || image.height() < 100) {
        return blank(QStringLiteral("no picture"));
    }
    const QHash<QRgb, int> count = Histogram(image, image.rect());
    int most = 0;
    for (int n : count) {
        most = qMax(most, n);
    }
    // For 1280 x 800 = 1,024,000 pixels, one colour on more than 993,280 of them (97 %) makes the
    // picture blank.
    const double share = double(most) / (double(image.width()) * image.height());
    if (share > 0.97) {
        return blank(QStringLiteral("one colour covers %1 %").arg(share * 100, 0, 'f', 1));
    }
    // Fewer than 8 distinct colours also counts as blank.
    if (count.size() < 8) {
        return blank(QStringLiteral("only %1 colours").arg(count.size()));
    }
    return false;
}

bool TourPicture::ShowsSomething(const QImage& image, const QRect& rect)
{
    // Clipped to the picture first; a rectangle wholly outside gives false.
    const QRect inside = rect.intersected(image.rect());
    return !inside.isEmpty() && Histogram(image, inside).size() > 1;
}

QImage TourPicture::ContactSheet(const QList<QPair<QString, QImage>>& shots, int columns)
{
    // Rows round up: 18 shots in 4 columns make 5 rows and a sheet 12 + 4 * 412 = 1660 wide and 12
    // + 5 * 290 = 1462 high.
    const int rows = (shots.size() + columns - 1) / columns;
    QImage sheet(GAP + columns * (TILE_WIDTH + GAP), GAP + rows * (TILE_HEIGHT + CAPTION_HEIGHT + GAP),
                 QImage::Format_RGB32);
    sheet.fill(QColor(255, 255, 255));
    QPainter p(&sheet);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(16);
    p.setFont(font);
    for (int i = 0; i < shots.size(); ++i) {
        const int x = GAP + (i % columns) * (TILE_WIDTH + GAP);
        const int y = GAP + (i / columns) * (TILE_HEIGHT + CAPTION_HEIGHT + GAP);
        const QRect tile(x, y, TILE_WIDTH, TILE_HEIGHT);
        const QImage scaled =
            shots.at(i).second.scaled(tile.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // Centred across the tile and aligned to its top, above the caption strip.
        p.drawImage(QPoint(x + (TILE_WIDTH - scaled.width()) / 2, y), scaled);
        p.setPen(QColor(160, 160, 160));
        p.drawRect(tile.adjusted(0, 0, -1, -1));
        p.setPen(QColor(0, 0, 0));
        p.drawText(QRect(x, y + TILE_HEIGHT, TILE_WIDTH, CAPTION_HEIGHT), Qt::AlignCenter, shots.at(i).first);
    }
    return sheet;
}
