// kxresgen: draws the compiled-in pictures, synthesises the shutter click and
// writes the agreement text and the resource list into a resources folder.
//
//   kxresgen <resources folder>
//
// Everything is drawn from vector shapes and font outlines, so the output only
// depends on this file and the font installed (DejaVu Sans).

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRadialGradient>
#include <QStringList>
#include <QTransform>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
// Shared palette: kWhite and kYellow are the two tones of most icons, and kBlack and kDark are
// used for outlines, pressed variants and shapes drawn on top of yellow.
const QColor kWhite(255, 255, 255);
const QColor kYellow(0xe6, 0xd5, 0x41);
const QColor kBlack(0, 0, 0);
const QColor kDark(0x28, 0x28, 0x28);
// Marks on the light dialog panels and the folder tree: dark enough for at
// least 3:1 against them; a passed step is green, a failed one red.
const QColor kPanelInk(0x46, 0x46, 0x46);
// The colours of a ticked and a crossed check box in CheckBox28.
const QColor kPassed(0x1b, 0x7a, 0x33);
const QColor kFailed(0xc6, 0x28, 0x28);
// Fill colour of the folder picture in the settings tree.
const QColor kTreeFolder(0x55, 0x6e, 0x7a);
// Family asked for by LabelFont, so every outline drawn by Text comes from it.
const QString kFontFamily = QStringLiteral("DejaVu Sans");
// The program's desktop id: the icon theme's name for its icon.
const QString kAppId = QStringLiteral("org.kxm9viewer.KXM9Viewer");

// dp to pixel factor of the "_4x" pictures.
constexpr int kScale = 4;

using DrawFn = std::function<void(QPainter&)>;

// Holds the output folder and the list of picture paths written. It also carries a single success
// flag that every failed write clears and that nothing sets back to true, so main can report the
// failure after the remaining files have been written.
struct Generator
{
    // Absolute path of the resources folder. Every relative path below is joined to it with a
    // slash.
    QString root;
    QStringList written; // resource paths relative to root, in write order
    // Becomes false after any failed write and is never reset, so main returns 1 if any single
    // file failed.
    bool ok = true;

    // Stores a picture under Img/ and records its relative path. Only pictures that were saved
    // reach written, so a failed picture is left out of resources.qrc as well as reported.
    bool Save(const QImage& image, const QString& name)
    {
        const QString rel = QStringLiteral("Img/") + name;
        // The image is converted from the premultiplied format it was drawn in to plain ARGB32
        // before it is encoded as PNG.
        if (!image.convertToFormat(QImage::Format_ARGB32).save(root + QLatin1Char('/') + rel, "PNG", 9)) {
            std::fprintf(stderr, "kxresgen: cannot write %s\n", qPrintable(rel));
            ok = false;
            return false;
        }
        // The order of this list is the order of the entries in resources.qrc.
        written << rel;
        return true;
    }

    // A picture of w x h dp drawn in dp units, stored at scale pixels per dp.
    void Picture(const QString& name, int w, int h, int scale, const DrawFn& draw)
    {
        // The pixel size is the dp size times the scale. For example, a 48 x 48 dp icon at kScale
        // 4 becomes a 192 x 192 pixel image.
        QImage image(w * scale, h * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            // After this call, the draw functions give every coordinate and pen width in dp, so
            // one set of shapes serves any scale.
            p.scale(scale, scale);
            draw(p);
        }
        // A failed save only clears ok; the caller goes on drawing the next picture.
        Save(image, name);
    }

    // The compiled-in pictures all use the fixed factor kScale. Only the splash pictures call
    // Picture with their own scale.
    void Icon(const QString& name, int w, int h, const DrawFn& draw) { Picture(name, w, h, kScale, draw); }

    // The program's icon for the desktop's icon theme, size x size pixels,
    // under Icons/ (installed, not compiled in).
    void ThemeIcon(const QString& rel, int size, qreal dp, const DrawFn& draw)
    {
        // Unlike Picture, the size here is in pixels and the artwork is scaled to fit it, rather
        // than being drawn at a fixed dp-to-pixel factor.
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing, true);
            // Maps the artwork's dp square onto the pixel square. For example, the 170 dp
            // ProductIcon drawn at size 16 gets a factor of 16/170, about 0.094.
            p.scale(size / dp, size / dp);
            draw(p);
        }
        const QString path = root + QLatin1Char('/') + rel;
        // Creates the size folder first, since each size has its own subfolder. The path is not
        // added to written, so theme icons never appear in resources.qrc.
        if (!QDir().mkpath(QFileInfo(path).absolutePath()) ||
            !image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG", 9)) {
            std::fprintf(stderr, "kxresgen: cannot write %s\n", qPrintable(rel));
            ok = false;
        }
    }
};

// Round caps and joins give the line icons soft ends and corners.
QPen StrokePen(const QColor& c, qreal width)
{
    QPen pen(c, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Sets the painter up for outlines only. Calls that follow draw strokes until Fill switches the
// mode.
void Stroke(QPainter& p, const QColor& c, qreal width)
{
    p.setPen(StrokePen(c, width));
    p.setBrush(Qt::NoBrush);
}

// The counterpart of Stroke, for solid shapes with no outline.
void Fill(QPainter& p, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
}

// The outlines are built at 100 px and scaled afterwards by Text. Turning hinting off and
// preferring outlines keeps the shapes independent of the size they are finally drawn at.
QFont LabelFont(bool bold)
{
    QFont font(kFontFamily);
    font.setPixelSize(100);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferOutline);
    return font;
}

// Fills text as an outline centred in rect: its capital height is capHeight
// dp unless the text would be wider than the rect, then it shrinks to fit.
void Text(QPainter& p, const QRectF& rect, const QString& text, qreal capHeight, const QColor& c,
          bool bold = true, Qt::Alignment align = Qt::AlignCenter)
{
    // Both the text and a single capital H are laid out at the font's 100 px size; the H gives the
    // cap height used for scaling.
    const QFont font = LabelFont(bold);
    QPainterPath path;
    path.addText(0, 0, font, text);
    QPainterPath caps;
    caps.addText(0, 0, font, QStringLiteral("H"));
    // addText puts the baseline at y = 0, so the height of the H above the baseline is minus the
    // top of its bounding box.
    const qreal capPx = -caps.boundingRect().top();
    const QRectF box = path.boundingRect();
    // Empty text has a zero-width box, so nothing is drawn for it. The early return also keeps the
    // divisions below away from zero.
    if (capPx <= 0 || box.width() <= 0) {
        return;
    }
    // For instance, if the H rose 70 px at 100 px, a capHeight of 11 would give s ≈ 0.157. If the
    // scaled width then exceeded the rect, s would drop to rect width / box width, and the
    // capitals would become shorter than asked.
    qreal s = capHeight / capPx;
    if (box.width() * s > rect.width()) {
        s = rect.width() / box.width();
    }
    // Centring uses the box's own centre rather than the pen origin, because the outline's left
    // edge is not at x = 0.
    qreal x = rect.center().x() - (box.left() + box.width() / 2) * s;
    if (align & Qt::AlignLeft) {
        x = rect.left() - box.left() * s;
    } else if (align & Qt::AlignRight) {
        x = rect.right() - box.right() * s;
    }
    // Places the baseline half the scaled cap height below the rect's centre, so the capitals sit
    // vertically centred whatever the alignment. Descenders may hang below that.
    const qreal y = rect.center().y() + capPx * s / 2; // baseline: capitals centred
    QTransform t;
    t.translate(x, y);
    t.scale(s, s);
    Fill(p, c);
    p.drawPath(t.map(path));
}

// Builds a five-pointed star from ten vertices that alternate between the outer and inner radius.
// The first vertex is the top point, at −90° in y-down coordinates, and each step turns 36°.
QPainterPath StarPath(QPointF centre, qreal outer, qreal inner)
{
    QPolygonF poly;
    for (int i = 0; i < 10; ++i) {
        const qreal r = (i % 2 == 0) ? outer : inner;
        const qreal a = qDegreesToRadians(-90.0 + i * 36.0);
        poly << QPointF(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
    }
    // Repeats the first vertex so that the polygon is explicitly closed when it is added to the
    // path.
    poly << poly.first();
    QPainterPath path;
    path.addPolygon(poly);
    return path;
}

// ---- the single icons ------------------------------------------------------

void ArrowBack(QPainter& p, const QColor& c)
{
    // Every icon drawn here uses a 48 x 48 dp canvas with a 4 dp stroke.
    Stroke(p, c, 4);
    p.drawLine(QPointF(37, 24), QPointF(12, 24));
    p.drawPolyline(QPolygonF({ QPointF(23, 13), QPointF(12, 24), QPointF(23, 35) }));
}

// Any dir other than 0 or 1 draws the downward chevron.
void Chevron(QPainter& p, const QColor& c, int dir) // 0 left, 1 right, 2 down
{
    Stroke(p, c, 4);
    if (dir == 0) {
        p.drawPolyline(QPolygonF({ QPointF(29, 11), QPointF(18, 24), QPointF(29, 37) }));
    } else if (dir == 1) {
        p.drawPolyline(QPolygonF({ QPointF(19, 11), QPointF(30, 24), QPointF(19, 37) }));
    } else {
        p.drawPolyline(QPolygonF({ QPointF(11, 19), QPointF(24, 30), QPointF(37, 19) }));
    }
}

void Wireless(QPainter& p, const QColor& c)
{
    // a hand-held device sending waves to the right
    Stroke(p, c, 3);
    p.drawRoundedRect(QRectF(10, 12, 15, 26), 3, 3);
    p.drawLine(QPointF(15.5, 33), QPointF(19.5, 33));
    const QPointF o(27, 22);
    // Qt arc angles are in sixteenths of a degree, counted counter-clockwise from 3 o'clock.
    // Starting at −45° with a 90° span gives two arcs facing right, centred on o.
    for (qreal r : { 6.0, 11.5 }) {
        p.drawArc(QRectF(o.x() - r, o.y() - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
    }
}

// Draws a circular arrow of radius r around centre, with an arrow head at one end of the arc.
void Refresh(QPainter& p, const QColor& c, QPointF centre, qreal r, qreal width)
{
    Stroke(p, c, width);
    const QRectF box(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    // The arc runs from 100° through 280° to 380°, which is 20°, leaving an 80° gap at the upper
    // right.
    p.drawArc(box, 100 * 16, 280 * 16);
    // arrow head at the open end (angle 100 deg, running counter-clockwise)
    const qreal a = qDegreesToRadians(100.0);
    // Qt's arc angles grow counter-clockwise on screen while y grows downwards, so the sine is
    // subtracted to find the point at 100°.
    const QPointF tip(centre.x() + r * std::cos(a), centre.y() - r * std::sin(a));
    const qreal h = r * 0.65;
    // The three head points are offsets from the tip, scaled by h so the head grows with the
    // radius.
    QPolygonF head({ tip + QPointF(h * 0.9, -h * 0.55), tip + QPointF(-h * 0.15, 0), tip + QPointF(h * 0.6, h * 0.8) });
    Fill(p, c);
    p.drawPolygon(head);
}

void Update(QPainter& p, const QColor& c)
{
    // The arrow fills the left of the 80 x 36 dp canvas and the word the rest, with text shrinking
    // if it would be wider than 44 dp.
    Refresh(p, c, QPointF(17, 18), 7.5, 2.5);
    Text(p, QRectF(30, 4, 44, 28), QStringLiteral("Update"), 11, c);
}

void Sun(QPainter& p, const QColor& c)
{
    Stroke(p, c, 3);
    // Eight rays at 45° steps run from radius 12 to 16.5, leaving a gap around the 7 dp disc.
    p.drawEllipse(QPointF(24, 24), 7, 7);
    for (int i = 0; i < 8; ++i) {
        const qreal a = qDegreesToRadians(i * 45.0);
        const QPointF d(std::cos(a), std::sin(a));
        p.drawLine(QPointF(24, 24) + d * 12, QPointF(24, 24) + d * 16.5);
    }
}

void Capture(QPainter& p, const QColor& c)
{
    Stroke(p, c, 3);
    // Every icon drawn here uses a 76 x 76 dp canvas, whose outer ring has radius 33 around the
    // centre.
    p.drawEllipse(QPointF(38, 38), 33, 33);
    QPainterPath body;
    body.addRoundedRect(QRectF(19, 27, 38, 27), 4, 4);
    QPainterPath hump;
    hump.addRoundedRect(QRectF(30, 22, 16, 8), 2, 2);
    QPainterPath lens;
    lens.addEllipse(QPointF(38, 41), 9, 9);
    QPainterPath pupil;
    pupil.addEllipse(QPointF(38, 41), 5.5, 5.5);
    Fill(p, c);
    // Combining the shapes this way cuts a ring out of the camera body around the pupil, so the
    // lens shows as background between the two.
    p.drawPath(body.united(hump).subtracted(lens).united(pupil));
}

void SliderStep(QPainter& p, const QColor& c, bool up)
{
    Stroke(p, c, 3);
    // The triangle points up or down inside the ring. Both versions span x 24 to 52 with a 22 dp
    // height.
    p.drawEllipse(QPointF(38, 38), 31, 31);
    Fill(p, c);
    if (up) {
        p.drawPolygon(QPolygonF({ QPointF(38, 25), QPointF(52, 47), QPointF(24, 47) }));
    } else {
        p.drawPolygon(QPolygonF({ QPointF(38, 51), QPointF(52, 29), QPointF(24, 29) }));
    }
}

// The text box is inset 4 dp from the outline on each side, and long labels are shrunk to 36 dp
// wide by Text.
void Badge(QPainter& p, const QColor& c, const QString& text) // 48 x 24 dp
{
    Stroke(p, c, 2);
    p.drawRoundedRect(QRectF(2, 2, 44, 20), 5, 5);
    Text(p, QRectF(6, 2, 36, 20), text, 10, c);
}

void Folder(QPainter& p, const QColor& c)
{
    QPainterPath tab;
    tab.moveTo(7, 15);
    tab.lineTo(7, 12.5);
    tab.quadTo(7, 10, 9.5, 10);
    tab.lineTo(18.5, 10);
    tab.lineTo(22.5, 14);
    tab.lineTo(38.5, 14);
    tab.quadTo(41, 14, 41, 16.5);
    tab.lineTo(41, 18);
    tab.lineTo(7, 18);
    tab.closeSubpath();
    QPainterPath body;
    // A rounded rectangle with corner radius 2.5 dp forms the folder body.
    body.addRoundedRect(QRectF(7, 19.5, 34, 19), 2.5, 2.5);
    Fill(p, c);
    p.drawPath(tab.united(body));
}

// Draws a white ring, with a yellow centre dot only when on is true.
void Radio(QPainter& p, bool on)
{
    Stroke(p, kWhite, 3);
    p.drawEllipse(QPointF(24, 24), 14, 14);
    if (on) {
        Fill(p, kYellow);
        p.drawEllipse(QPointF(24, 24), 7.5, 7.5);
    }
}

// The box outline is always drawn. Any kind other than 1 or 2 leaves it empty.
void CheckBox28(QPainter& p, int kind) // 0 empty, 1 ticked, 2 crossed
{
    Stroke(p, kPanelInk, 2);
    p.drawRoundedRect(QRectF(4, 4, 20, 20), 3, 3);
    if (kind == 1) {
        Stroke(p, kPassed, 3);
        p.drawPolyline(QPolygonF({ QPointF(8.5, 14.5), QPointF(12.5, 18.5), QPointF(19.5, 9.5) }));
    } else if (kind == 2) {
        Stroke(p, kFailed, 3);
        p.drawLine(QPointF(9.5, 9.5), QPointF(18.5, 18.5));
        p.drawLine(QPointF(18.5, 9.5), QPointF(9.5, 18.5));
    }
}

// Draws twelve spokes 30° apart on a size x size canvas. Its proportions follow size, so at 28 dp
// the spokes run from radius 6.16 to 11.76 with width 2.38.
void Spinner(QPainter& p, qreal size, const QColor& colour)
{
    const QPointF centre(size / 2, size / 2);
    const qreal outer = size * 0.42;
    const qreal inner = size * 0.22;
    const qreal width = size * 0.085;
    for (int i = 0; i < 12; ++i) {
        QColor c = colour;
        // Opacity falls by 18 per spoke, from 255 to 57 at the twelfth.
        c.setAlpha(255 - i * 18);
        // In y-down coordinates, decreasing angles turn counter-clockwise on screen. The opaque
        // spoke is therefore at the top, and the fading ones follow counter-clockwise.
        const qreal a = qDegreesToRadians(-90.0 - i * 30.0);
        const QPointF d(std::cos(a), std::sin(a));
        Stroke(p, c, width);
        p.drawLine(centre + d * inner, centre + d * outer);
    }
}

// The same circle is filled and then outlined, so the white edge lies over the yellow fill. The
// dark tick is drawn last, on top of both.
void CheckIn(QPainter& p)
{
    Fill(p, kYellow);
    p.drawEllipse(QPointF(24, 24), 16, 16);
    Stroke(p, kWhite, 2.5);
    p.drawEllipse(QPointF(24, 24), 16, 16);
    Stroke(p, kDark, 3.5);
    p.drawPolyline(QPolygonF({ QPointF(16.5, 24.5), QPointF(22, 30), QPointF(31.5, 18.5) }));
}

// The star is filled yellow and outlined dark in one draw.
void ThumbFavourite(QPainter& p) // 48 x 44 dp
{
    const QPainterPath star = StarPath(QPointF(24, 23.5), 19, 8);
    p.setPen(StrokePen(kDark, 2));
    p.setBrush(kYellow);
    p.drawPath(star);
}

// Lays an n x n grid of rounded squares into a 30 dp area starting at 9 dp. For n = 2 this gives
// gap 4 and cell 13; for n = 3, gap 3 and cell 8. Both end at 39 dp.
void Grid(QPainter& p, const QColor& c, int n)
{
    const qreal area = 30;
    const qreal gap = n == 2 ? 4 : 3;
    const qreal cell = (area - gap * (n - 1)) / n;
    Fill(p, c);
    for (int row = 0; row < n; ++row) {
        for (int col = 0; col < n; ++col) {
            p.drawRoundedRect(QRectF(9 + col * (cell + gap), 9 + row * (cell + gap), cell, cell), 1.5, 1.5);
        }
    }
}

// The on state is a filled yellow star and the off state a white outline of the same star.
void Favourite(QPainter& p, bool on)
{
    const QPainterPath star = StarPath(QPointF(24, 25), 18, 7.5);
    if (on) {
        Fill(p, kYellow);
    } else {
        Stroke(p, kWhite, 2.5);
    }
    p.drawPath(star);
}

// Draws a body with a wedge at its side.
void TabLive(QPainter& p, const QColor& c)
{
    Fill(p, c);
    p.drawRoundedRect(QRectF(5, 14, 27, 20), 3, 3);
    // The wedge starts 2 dp right of the body's edge at x 32.
    p.drawPolygon(QPolygonF({ QPointF(34, 21.5), QPointF(43, 15.5), QPointF(43, 32.5), QPointF(34, 26.5) }));
}

// Draws a clipped-corner card over an outlined body with a slot line and a dot.
void TabUnitStorage(QPainter& p, const QColor& c)
{
    // the unit with a memory card above its slot
    QPainterPath card;
    card.moveTo(16, 6);
    card.lineTo(28, 6);
    card.lineTo(32, 10);
    card.lineTo(32, 19);
    card.lineTo(16, 19);
    card.closeSubpath();
    Fill(p, c);
    p.drawPath(card);
    // The dot is drawn while the brush is still set, before Stroke switches the painter to
    // outlines.
    p.drawEllipse(QPointF(35, 31.5), 2.2, 2.2);
    Stroke(p, c, 3);
    p.drawRoundedRect(QRectF(6, 23, 36, 17), 3, 3);
    p.drawLine(QPointF(12, 31.5), QPointF(27, 31.5));
}

// Draws an outlined screen on a stand, then fills a small folder shape on it.
void TabLocalStorage(QPainter& p, const QColor& c)
{
    Stroke(p, c, 3);
    p.drawRoundedRect(QRectF(6, 8, 36, 24), 2.5, 2.5);
    p.drawLine(QPointF(24, 32), QPointF(24, 38));
    p.drawLine(QPointF(15, 39.5), QPointF(33, 39.5));
    // a small folder on the screen
    QPainterPath f;
    f.moveTo(16, 15);
    f.lineTo(21, 15);
    f.lineTo(23, 17);
    f.lineTo(32, 17);
    f.lineTo(32, 26);
    f.lineTo(16, 26);
    f.closeSubpath();
    Fill(p, c);
    p.drawPath(f);
}

// Builds the gear as a path rather than drawing pieces, so the hole can be subtracted from the
// whole shape.
void TabSetting(QPainter& p, const QColor& c)
{
    QPainterPath gear;
    gear.addEllipse(QPointF(24, 24), 12.5, 12.5);
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth;
        // Each tooth is defined above the origin and then moved to the centre. Its inner end at −9
        // lies inside the 12.5 dp disc, so the union has no gaps.
        tooth.addRoundedRect(QRectF(-3.5, -18, 7, 9), 1.5, 1.5);
        QTransform t;
        t.translate(24, 24);
        // The translation is applied first, so the tooth rotates about the gear's centre.
        t.rotate(i * 45.0);
        gear = gear.united(t.map(tooth));
    }
    QPainterPath hole;
    hole.addEllipse(QPointF(24, 24), 5.5, 5.5);
    Fill(p, c);
    // The 5.5 dp hole is removed only after all the teeth have been merged.
    p.drawPath(gear.subtracted(hole));
}

// Draws a single horizontal bar near the bottom.
void TabMin(QPainter& p, const QColor& c)
{
    Stroke(p, c, 4);
    p.drawLine(QPointF(12, 33), QPointF(36, 33));
}

// The arc spans from 125° round to 55°, leaving a 70° gap at the top. The vertical line, from y
// 7.5 down to the centre at 24, passes through that gap.
void TabExit(QPainter& p, const QColor& c)
{
    Stroke(p, c, 4);
    p.drawArc(QRectF(10, 11, 28, 28), 125 * 16, 290 * 16);
    p.drawLine(QPointF(24, 7.5), QPointF(24, 24));
}

// ---- product pictures --------------------------------------------------------

// Abstract symbol of our own: a hexagon ring around a turned triangle.
void BrandSymbol(QPainter& p, QPointF centre, qreal r)
{
    // Six vertices 60° apart starting at −90°, so one corner points straight up.
    QPolygonF hex;
    for (int i = 0; i < 6; ++i) {
        const qreal a = qDegreesToRadians(-90.0 + i * 60.0);
        hex << centre + QPointF(std::cos(a), std::sin(a)) * r;
    }
    // Every width and radius is a multiple of r, so the symbol scales as a whole. The ring's
    // stroke is 0.13 r.
    p.setPen(StrokePen(kYellow, r * 0.13));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(hex);
    QPolygonF tri;
    for (int i = 0; i < 3; ++i) {
        // Starting at 90° in y-down coordinates makes the triangle point downward, opposite the
        // hexagon's top corner.
        const qreal a = qDegreesToRadians(90.0 + i * 120.0);
        tri << centre + QPointF(std::cos(a), std::sin(a)) * r * 0.52;
    }
    Fill(p, kWhite);
    p.drawPolygon(tri);
    Fill(p, kYellow);
    p.drawEllipse(centre, r * 0.12, r * 0.12);
}

// Draws a rounded square with a vertical gradient, four corner brackets and layered lens circles.
// ProductIconSvg repeats the same shapes.
void ProductIcon(QPainter& p) // 170 x 170 dp
{
    QLinearGradient bg(0, 0, 0, 170);
    bg.setColorAt(0, QColor(0x3a, 0x3a, 0x3a));
    bg.setColorAt(1, QColor(0x1e, 0x1e, 0x1e));
    p.setPen(StrokePen(kYellow, 4));
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(6, 6, 158, 158), 30, 30);
    // viewfinder corners
    Stroke(p, kWhite, 6);
    // a and b are the bracket corners and l is the arm length. The numbers appear again in the
    // SVG, for example 32,52 is a, a + l.
    const qreal a = 32, b = 138, l = 20;
    p.drawPolyline(QPolygonF({ QPointF(a, a + l), QPointF(a, a), QPointF(a + l, a) }));
    p.drawPolyline(QPolygonF({ QPointF(b - l, a), QPointF(b, a), QPointF(b, a + l) }));
    p.drawPolyline(QPolygonF({ QPointF(a, b - l), QPointF(a, b), QPointF(a + l, b) }));
    p.drawPolyline(QPolygonF({ QPointF(b - l, b), QPointF(b, b), QPointF(b, b - l) }));
    // lens
    const QPointF c(85, 85);
    Stroke(p, kWhite, 7);
    p.drawEllipse(c, 36, 36);
    Fill(p, kYellow);
    p.drawEllipse(c, 24, 24);
    Fill(p, kDark);
    p.drawEllipse(c, 11, 11);
    Fill(p, kWhite);
    // The highlight's centre, 10 dp up and left of the lens centre, is 75,75 in the SVG.
    p.drawEllipse(c + QPointF(-10, -10), 5, 5);
}

// ProductIcon as SVG, shape for shape, for the icon theme's scalable size.
QByteArray ProductIconSvg()
{
    // The SVG is a fixed string, so any change to ProductIcon has to be made here by hand as well.
    // Its colours are the hex forms of kYellow, kWhite and kDark.
    return QByteArrayLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!-- Written by tools/kxresgen; the same shapes as its ProductIcon. -->\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"170\" height=\"170\" viewBox=\"0 0 170 170\">\n"
        "  <defs>\n"
        "    <linearGradient id=\"bg\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"170\">\n"
        "      <stop offset=\"0\" stop-color=\"#3a3a3a\"/>\n"
        "      <stop offset=\"1\" stop-color=\"#1e1e1e\"/>\n"
        "    </linearGradient>\n"
        "  </defs>\n"
        "  <rect x=\"6\" y=\"6\" width=\"158\" height=\"158\" rx=\"30\" ry=\"30\" fill=\"url(#bg)\" "
        "stroke=\"#e6d541\" stroke-width=\"4\"/>\n"
        "  <g fill=\"none\" stroke=\"#ffffff\" stroke-width=\"6\" stroke-linecap=\"round\" "
        "stroke-linejoin=\"round\">\n"
        "    <polyline points=\"32,52 32,32 52,32\"/>\n"
        "    <polyline points=\"118,32 138,32 138,52\"/>\n"
        "    <polyline points=\"32,118 32,138 52,138\"/>\n"
        "    <polyline points=\"118,138 138,138 138,118\"/>\n"
        "  </g>\n"
        "  <circle cx=\"85\" cy=\"85\" r=\"36\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"7\"/>\n"
        "  <circle cx=\"85\" cy=\"85\" r=\"24\" fill=\"#e6d541\"/>\n"
        "  <circle cx=\"85\" cy=\"85\" r=\"11\" fill=\"#282828\"/>\n"
        "  <circle cx=\"75\" cy=\"75\" r=\"5\" fill=\"#ffffff\"/>\n"
        "</svg>\n");
}

// Two lines of text in one column: a bold white line, then a lighter yellow line.
void ProductLogo(QPainter& p) // 85 x 85 dp
{
    Text(p, QRectF(4, 14, 77, 30), QStringLiteral("KX-M9"), 22, kWhite, true);
    Text(p, QRectF(4, 46, 77, 24), QStringLiteral("Viewer"), 14, kYellow, false);
}

// Covers the whole canvas with the gradient first, then draws the rings, the accent bar, the
// symbol and the name on top.
void Splash(QPainter& p) // 600 x 330 dp
{
    QLinearGradient bg(0, 0, 0, 330);
    bg.setColorAt(0, QColor(0x2e, 0x2e, 0x2e));
    bg.setColorAt(1, QColor(0x14, 0x14, 0x14));
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRect(QRectF(0, 0, 600, 330));
    // lens rings in the lower right
    for (int i = 0; i < 5; ++i) {
        QColor ring = i % 2 == 0 ? kYellow : kWhite;
        ring.setAlpha(70 - i * 10);
        Stroke(p, ring, 3);
        p.drawEllipse(QPointF(520, 270), 30.0 + i * 26, 30.0 + i * 26);
    }
    // accent line under the top band
    Fill(p, kYellow);
    // A 3 dp bar across the full width at y 150.
    p.drawRect(QRectF(0, 150, 600, 3));
    // The symbol of radius 46 centred at 80,76 lies inside the band above the bar.
    BrandSymbol(p, QPointF(80, 76), 46);
    // product name at the top right, above the version line
    Text(p, QRectF(200, 14, 375, 56), QStringLiteral("KX-M9 Viewer"), 34, kWhite, true, Qt::AlignRight);
}

// ---- sound and text ------------------------------------------------------------

void PutLe16(QByteArray& b, quint16 v)
{
    // Appends the low byte first, as the RIFF format expects.
    b.append(char(v & 0xff));
    b.append(char((v >> 8) & 0xff));
}

// Little-endian as well: bits 0 to 7 are appended first, bits 24 to 31 last.
void PutLe32(QByteArray& b, quint32 v)
{
    for (int i = 0; i < 4; ++i) {
        b.append(char((v >> (8 * i)) & 0xff));
    }
}

// Two short mechanical clicks (curtain open and close): decaying noise bursts
// over a damped ring and a low thump. 48 kHz, 16-bit PCM, mono.
QByteArray ShutterWav()
{
    // 45 ms at 48 kHz gives 2160 samples, so the data chunk holds 4320 bytes.
    const int rate = 48000;
    const int total = rate * 45 / 1000;
    std::vector<double> s(total, 0.0);
    // A fixed seed makes the noise, and so the WAV file, the same on every run.
    std::uint32_t seed = 0x4b584d39u;
    // A 32-bit linear congruential generator whose overflow wraps modulo 2^32. Its top 24 bits are
    // mapped to the range −1 to just below 1.
    auto noise = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return (double(seed >> 8) / double(1u << 24)) * 2.0 - 1.0;
    };
    // The clicks start at sample 24 and sample 912. Each runs to the end of the buffer and adds
    // onto what is already there.
    const struct { double start_ms, gain; } clicks[] = { { 0.5, 1.0 }, { 19.0, 0.75 } };
    for (const auto& click : clicks) {
        const int start = int(click.start_ms * rate / 1000.0);
        double lp = 0;
        // The noise generator is shared by the two clicks, so the second continues the first's
        // sequence. The low-pass state lp, by contrast, starts from zero for each click.
        for (int i = start; i < total; ++i) {
            const double t = double(i - start) / rate;
            // A one-pole low-pass filter that moves 45% of the way towards each new noise value.
            // It dulls the hiss into a click.
            lp += 0.45 * (noise() - lp);
            // The three parts fade with time constants of 1.6, 3.5 and 7 ms, so the burst dies
            // first and the thump last.
            const double burst = lp * std::exp(-t / 0.0016);
            const double ring = 0.45 * std::sin(2 * M_PI * 2300 * t) * std::exp(-t / 0.0035);
            const double thump = 0.5 * std::sin(2 * M_PI * 170 * t) * std::exp(-t / 0.007);
            s[i] += click.gain * (burst + ring + thump);
        }
    }
    // The peak is found over the mixed signal, so the level depends on how the two clicks overlap.
    double peak = 0;
    for (double v : s) {
        peak = std::max(peak, std::fabs(v));
    }
    // The fade lasts 3 ms, which is 144 samples.
    const int fade = rate * 3 / 1000;
    QByteArray pcm;
    for (int i = 0; i < total; ++i) {
        // Normalises the peak to 0.7 of full scale. The check leaves an all-zero buffer as silence
        // instead of dividing by zero.
        double v = peak > 0 ? s[i] / peak * 0.7 : 0;
        if (i >= total - fade) {
            // The factor falls from 143/144 to exactly 0 at the last sample, so the sound ends at
            // zero.
            v *= double(total - 1 - i) / fade;
        }
        // Because |v| is at most 0.7, the rounded value fits in 16 bits. The signed value is
        // stored as its two's-complement bits.
        PutLe16(pcm, quint16(qint16(std::lround(v * 32767))));
    }
    // A canonical 44-byte header: a RIFF chunk, a 16-byte fmt chunk and a data chunk.
    QByteArray wav("RIFF");
    // The RIFF size counts everything after this field: 4 bytes of WAVE, 24 of fmt, 8 of data
    // header and the samples, giving 36 plus the data.
    PutLe32(wav, quint32(36 + pcm.size()));
    wav.append("WAVEfmt ");
    PutLe32(wav, 16);
    PutLe16(wav, 1); // PCM
    PutLe16(wav, 1); // mono
    PutLe32(wav, rate);
    // The byte rate is rate x 2, because each sample takes 2 bytes and there is a single channel.
    PutLe32(wav, rate * 2);
    // The block align is 2 bytes per sample frame; the next field gives 16 bits per sample.
    PutLe16(wav, 2);
    PutLe16(wav, 16);
    wav.append("data");
    PutLe32(wav, quint32(pcm.size()));
    wav.append(pcm);
    return wav;
}

// The agreement text is a raw literal, so its quotes and line breaks are written exactly as they
// stand here.
const char kEula[] = R"(KX-M9 Viewer - End-User Agreement

Please read this agreement before you use the KX-M9 Viewer software ("the Software"). By installing or using the Software you accept these terms. If you do not accept them, do not install or use the Software.

1. Use. You may install and use the Software on any number of computers to view, control and receive images from KX-M9 units that you own or are allowed to operate.

2. Restrictions. You may not sell, rent or lend the Software on its own, and you may not remove or alter any notice in it.

3. Your data. The Software stores images, settings and log files on your computer only. You are responsible for keeping copies of images that matter to you and for protecting the computer and the network the Software runs on.

4. No warranty. The Software is provided "as is", without warranty of any kind, express or implied, including fitness for a particular purpose. It is not intended for diagnosis or for any use where a failure could cause injury.

5. Limitation of liability. To the extent permitted by law, the authors are not liable for any loss of data, profit or use, or for any indirect or consequential damage arising from the use of the Software.

6. Termination. This agreement ends automatically if you break its terms. You must then stop using the Software and delete every copy of it.

7. Whole agreement. This agreement is the whole agreement about the Software. If a part of it cannot be enforced, the rest stays in force.
)";

// Truncate replaces any earlier file. A short write counts as a failure, like a failed open.
bool WriteFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // On failure the message shows the full path, unlike Generator's messages, which show the
    // relative one.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size()) {
        std::fprintf(stderr, "kxresgen: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// Escapes &, <, > and the double quote, so a path can go into both the alias attribute and the
// element text.
QString XmlEscape(const QString& s)
{
    return s.toHtmlEscaped();
}

// Draws every compiled-in picture and every theme icon. Save records the compiled-in ones in call
// order, so this order is the order of resources.qrc. The colours are captured by value in each
// lambda.
void DrawAll(Generator& g)
{
    // The default tone has no suffix and is white; the yellow one gets "_yellow". Loops over tones
    // therefore make two files per picture.
    const struct { QString suffix; QColor colour; } tones[] = {
        { QString(), kWhite }, { QStringLiteral("_yellow"), kYellow },
    };

    // (Arrow)
    g.Icon(QStringLiteral("(Arrow)Back_48x48_4x.png"), 48, 48, [](QPainter& p) { ArrowBack(p, kWhite); });
    g.Icon(QStringLiteral("(Arrow)Back_yellow_48x48_4x.png"), 48, 48, [](QPainter& p) { ArrowBack(p, kYellow); });
    g.Icon(QStringLiteral("(Arrow)Down_48x48_4x.png"), 48, 48, [](QPainter& p) { Chevron(p, kBlack, 2); });
    // Left and right chevrons in three colours give six files, named for example
    // (Arrow)Left_Black_48x48_4x.png.
    const struct { QString name; QColor colour; } arrowTones[] = {
        { QStringLiteral("Black"), kBlack }, { QStringLiteral("White"), kWhite }, { QStringLiteral("yellow"), kYellow },
    };
    // dir 0 is left and dir 1 is right, matching Chevron's numbering, so the down chevron is never
    // made here.
    for (int dir = 0; dir < 2; ++dir) {
        for (const auto& t : arrowTones) {
            const QString name = QStringLiteral("(Arrow)%1_%2_48x48_4x.png")
                                     .arg(dir == 0 ? QStringLiteral("Left") : QStringLiteral("Right"), t.name);
            const QColor c = t.colour;
            g.Icon(name, 48, 48, [c, dir](QPainter& p) { Chevron(p, c, dir); });
        }
    }

    // (Bluetooth)
    g.Icon(QStringLiteral("(Bluetooth)Bluetooth_48x48_4x.png"), 48, 48, [](QPainter& p) { Wireless(p, kWhite); });
    g.Icon(QStringLiteral("(Bluetooth)Update_80x36_4x.png"), 80, 36, [](QPainter& p) { Update(p, kWhite); });
    g.Icon(QStringLiteral("(Bluetooth)Update_Black_80x36_4x.png"), 80, 36, [](QPainter& p) { Update(p, kBlack); });

    // (Main)
    for (const auto& t : tones) {
        const QColor c = t.colour;
        g.Icon(QStringLiteral("(Main)brightness%1_48x48_4x.png").arg(t.suffix), 48, 48, [c](QPainter& p) { Sun(p, c); });
    }
    // The pressed variants use a "_Black" suffix and black ink, in place of yellow.
    const struct { QString suffix; QColor colour; } pressTones[] = {
        { QString(), kWhite }, { QStringLiteral("_Black"), kBlack },
    };
    for (const auto& t : pressTones) {
        const QColor c = t.colour;
        g.Icon(QStringLiteral("(Main)capture%1_76x76_4x.png").arg(t.suffix), 76, 76, [c](QPainter& p) { Capture(p, c); });
        g.Icon(QStringLiteral("(Main)slider_down%1_76x76_4x.png").arg(t.suffix), 76, 76,
               [c](QPainter& p) { SliderStep(p, c, false); });
        g.Icon(QStringLiteral("(Main)slider_up%1_76x76_4x.png").arg(t.suffix), 76, 76,
               [c](QPainter& p) { SliderStep(p, c, true); });
    }
    // key goes into the file name and text is what is drawn, so EXP-CMP is labelled EXP.COMP.
    const struct { QString key, text; } sliderNames[] = {
        { QStringLiteral("EXP-CMP"), QStringLiteral("EXP.COMP") }, { QStringLiteral("GAIN"), QStringLiteral("GAIN") },
    };
    for (const auto& n : sliderNames) {
        for (const auto& t : tones) {
            const QColor c = t.colour;
            const QString text = n.text;
            g.Icon(QStringLiteral("(Main)slider_name_%1%2_74x22_4x.png").arg(n.key, t.suffix), 74, 22,
                   [c, text](QPainter& p) { Text(p, QRectF(2, 2, 70, 18), text, 11, c); });
        }
    }
    // Nine zoom labels in two tones make 18 badges. The list order only fixes the order in which
    // they are written.
    const QStringList zooms = { QStringLiteral("1.4x"), QStringLiteral("10x"), QStringLiteral("16x"),
                                QStringLiteral("1x"),   QStringLiteral("2.8x"), QStringLiteral("2x"),
                                QStringLiteral("4x"),   QStringLiteral("6x"),   QStringLiteral("8x") };
    for (const auto& t : tones) {
        for (const QString& z : zooms) {
            const QColor c = t.colour;
            g.Icon(QStringLiteral("(Main)zoom_%1%2_48x24_4x.png").arg(z, t.suffix), 48, 24,
                   [c, z](QPainter& p) { Badge(p, c, z); });
        }
    }

    // (Popup): the dialogs' boxes are light, so the normal label is a dark
    // button with white text; the "_Black" one is an outline in black.
    for (const QString& label : { QStringLiteral("Cancel"), QStringLiteral("OK"), QStringLiteral("Retry") }) {
        // The normal button is a dark filled rounded rectangle with white text.
        g.Icon(QStringLiteral("(Popup)%1_68x36_4x.png").arg(label), 68, 36, [label](QPainter& p) {
            p.setPen(QPen(QColor(80, 80, 80), 1.5));
            p.setBrush(QColor(40, 40, 40));
            p.drawRoundedRect(QRectF(2, 3, 64, 30), 5, 5);
            Text(p, QRectF(8, 6, 52, 24), label, 11, kWhite);
        });
        // The "_Black" variant has no fill, only a black outline and black text.
        g.Icon(QStringLiteral("(Popup)%1_Black_68x36_4x.png").arg(label), 68, 36, [label](QPainter& p) {
            p.setPen(QPen(kBlack, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(2, 3, 64, 30), 5, 5);
            Text(p, QRectF(8, 6, 52, 24), label, 11, kBlack);
        });
    }

    // (Setting)
    g.Icon(QStringLiteral("(Setting)Folder_48x48_4x.png"), 48, 48, [](QPainter& p) { Folder(p, kTreeFolder); });
    g.Icon(QStringLiteral("(Setting)RadioButton_off_48x48_4x.png"), 48, 48, [](QPainter& p) { Radio(p, false); });
    g.Icon(QStringLiteral("(Setting)RadioButton_on_48x48_4x.png"), 48, 48, [](QPainter& p) { Radio(p, true); });
    g.Icon(QStringLiteral("(Setting)storage_name_INT_48x24_4x.png"), 48, 24,
           [](QPainter& p) { Badge(p, kWhite, QStringLiteral("INT")); });
    g.Icon(QStringLiteral("(Setting)storage_name_EXT_48x24_4x.png"), 48, 24,
           [](QPainter& p) { Badge(p, kWhite, QStringLiteral("EXT")); });
    // The file names map to CheckBox28's kinds: close is crossed (2), in is ticked (1) and out is
    // empty (0).
    g.Icon(QStringLiteral("(Setting)CheckBox_close_28x28_4x.png"), 28, 28, [](QPainter& p) { CheckBox28(p, 2); });
    g.Icon(QStringLiteral("(Setting)CheckBox_in_28x28_4x.png"), 28, 28, [](QPainter& p) { CheckBox28(p, 1); });
    g.Icon(QStringLiteral("(Setting)CheckBox_out_28x28_4x.png"), 28, 28, [](QPainter& p) { CheckBox28(p, 0); });
    g.Icon(QStringLiteral("(Setting)Loading_28x28_4x.png"), 28, 28, [](QPainter& p) { Spinner(p, 28, kPanelInk); });

    // (Thumbnail) and (Image); the thumbnail check box "out" has no picture.
    g.Icon(QStringLiteral("(Thumbnail)Check_in_48x48_4x.png"), 48, 48, [](QPainter& p) { CheckIn(p); });
    g.Icon(QStringLiteral("(Thumbnail)Thumbnail_Favorite_on_48x44_4x.png"), 48, 44,
           [](QPainter& p) { ThumbFavourite(p); });
    // L is the 2 x 2 grid and M the 3 x 3 grid, each in both tones.
    for (const auto& t : tones) {
        const QColor c = t.colour;
        g.Icon(QStringLiteral("(Thumbnail)ThumbnailSize_L%1_48x48_4x.png").arg(t.suffix), 48, 48,
               [c](QPainter& p) { Grid(p, c, 2); });
        g.Icon(QStringLiteral("(Thumbnail)ThumbnailSize_M%1_48x48_4x.png").arg(t.suffix), 48, 48,
               [c](QPainter& p) { Grid(p, c, 3); });
    }
    g.Icon(QStringLiteral("(Image)Favorite_on_48x48_4x.png"), 48, 48, [](QPainter& p) { Favourite(p, true); });
    g.Icon(QStringLiteral("(Image)Favorite_off_48x48_4x.png"), 48, 48, [](QPainter& p) { Favourite(p, false); });
    // The 48 dp spinner is white, while the 28 dp settings one uses kPanelInk.
    g.Icon(QStringLiteral("(Thumbnail)Loading_48x48_4x.png"), 48, 48, [](QPainter& p) { Spinner(p, 48, kWhite); });

    // Splash screen pictures: 600 x 330 dp at one and two pixels per dp.
    g.Picture(QStringLiteral("splash.png"), 600, 330, 1, [](QPainter& p) { Splash(p); });
    g.Picture(QStringLiteral("Splash_2x.png"), 600, 330, 2, [](QPainter& p) { Splash(p); });
    // Drawn at kScale, this becomes a 680 x 680 pixel picture.
    g.Icon(QStringLiteral("KX-M9ViewerIcon_4x.png"), 170, 170, [](QPainter& p) { ProductIcon(p); });
    g.Icon(QStringLiteral("BrandSymbol_4x.png"), 142, 142,
           [](QPainter& p) { BrandSymbol(p, QPointF(71, 71), 62); });
    g.Icon(QStringLiteral("KX-M9ViewerLogo_4x.png"), 85, 85, [](QPainter& p) { ProductLogo(p); });
    // The icon theme's usual sizes of the program's icon.
    for (int size : { 16, 22, 24, 32, 48, 64, 128, 256, 512 }) {
        // Each size is written to hicolor/<size>x<size>/apps/<desktop id>.png. ThemeIcon scales
        // the 170 dp ProductIcon to that many pixels.
        g.ThemeIcon(QStringLiteral("Icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId), size, 170,
                    [](QPainter& p) { ProductIcon(p); });
    }

    // (Tab)
    const struct { QString name; void (*draw)(QPainter&, const QColor&); } tabs[] = {
        { QStringLiteral("MainWidget"), TabLive },     { QStringLiteral("VemraStorage"), TabUnitStorage },
        { QStringLiteral("LocalStorage"), TabLocalStorage }, { QStringLiteral("Setting"), TabSetting },
        { QStringLiteral("Min"), TabMin },             { QStringLiteral("Exit"), TabExit },
    };
    // Six tabs in two tones make 12 files. The function pointer is copied into each lambda,
    // together with the colour.
    for (const auto& tab : tabs) {
        for (const auto& t : tones) {
            const QColor c = t.colour;
            auto draw = tab.draw;
            g.Icon(QStringLiteral("(Tab)%1%2_48x48_4x.png").arg(tab.name, t.suffix), 48, 48,
                   [c, draw](QPainter& p) { draw(p, c); });
        }
    }
}
} // namespace

int main(int argc, char** argv)
{
    // Painting needs no display, so the offscreen platform is the default. A value already set in
    // the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The application object is created before the arguments are checked, because fonts and text
    // outlines need it.
    QGuiApplication app(argc, argv);
    // A usage error exits with 2, apart from the 1 used for a failed folder or write.
    if (argc != 2) {
        std::fprintf(stderr, "usage: kxresgen <resources folder>\n");
        return 2;
    }
    Generator g;
    // An absolute root keeps the paths in messages and in the final summary unambiguous.
    g.root = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir root(g.root);
    // A failure to create any of these folders stops the run before anything is drawn.
    for (const char* sub : { "Img", "Sound", "Text" }) {
        if (!root.mkpath(QLatin1String(sub))) {
            std::fprintf(stderr, "kxresgen: cannot create %s/%s\n", qPrintable(g.root), sub);
            return 1;
        }
    }
    // Start from an empty picture folder so that no stale picture survives.
    QDir img(g.root + QStringLiteral("/Img"));
    // Only top-level PNG files in Img are removed. Sound, Text and Icons are left as they are.
    for (const QString& old : img.entryList({ QStringLiteral("*.png") }, QDir::Files)) {
        img.remove(old);
    }

    // Every compiled-in picture is drawn before the sound, text, SVG and resource list are
    // written.
    DrawAll(g);

    const QString sound = QStringLiteral("Sound/02_02_1ms_48k.wav");
    const QString text = QStringLiteral("Text/EULA_M9.txt");
    // WriteFile comes before && g.ok, so it is still called after an earlier failure. With the
    // operands swapped, short-circuit evaluation would skip the later files.
    g.ok = WriteFile(g.root + QLatin1Char('/') + sound, ShutterWav()) && g.ok;
    g.ok = WriteFile(g.root + QLatin1Char('/') + text, QByteArray(kEula)) && g.ok;
    const QString svgDir = g.root + QStringLiteral("/Icons/hicolor/scalable/apps");
    // If the folder cannot be made, the SVG write is skipped and ok becomes false. The SVG is not
    // added to written, so it stays out of resources.qrc.
    g.ok = QDir().mkpath(svgDir) && WriteFile(svgDir + QLatin1Char('/') + kAppId + QStringLiteral(".svg"),
                                              ProductIconSvg()) && g.ok;
    // These two go after the pictures, so they are the last entries in the resource list.
    g.written << sound << text;

    // Every entry is listed under the root prefix, and its alias is identical to its path.
    QString qrc = QStringLiteral("<!DOCTYPE RCC>\n<!-- Written by tools/kxresgen; regenerate with the kx_regenerate_resources target. -->\n"
                                 "<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n");
    // One line per entry of written, in the order the files were recorded.
    for (const QString& rel : g.written) {
        qrc += QStringLiteral("    <file alias=\"%1\">%1</file>\n").arg(XmlEscape(rel));
    }
    qrc += QStringLiteral("</qresource>\n</RCC>\n");
    // The list is written last, after every file it names, and as UTF-8.
    g.ok = WriteFile(g.root + QStringLiteral("/resources.qrc"), qrc.toUtf8()) && g.ok;

    // The count covers the compiled-in pictures plus the sound and text, and excludes the theme
    // icons and the SVG.
    std::printf("kxresgen: %d files written to %s\n", int(g.written.size()), qPrintable(g.root));
    // Exits with 1 if any single write failed.
    return g.ok ? 0 : 1;
}
