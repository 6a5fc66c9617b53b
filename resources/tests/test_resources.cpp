/*
 * Qt Test checks on the compiled-in resources. Each named picture must load at the size its path
 * implies and show a drawn shape, and a colour variant must be drawn mostly in its colour.
 * Selected marks must keep a 3:1 contrast against the light panels they sit on, and no unnamed
 * file may sit under :/Img. The application icon, shutter sound and agreement text are checked for
 * shape and content. kEntries ties each constant's name to its path and feeds the data-driven
 * tests, and initTestCase registers the resources before any slot reads them.
 */
#include "core/CMResourceDef.h"
#include "resources/KxResources.h"
#include "testsupport/KxTestMain.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTextCodec>
#include <QVector>
#include <QtEndian>

#include <cmath>

namespace
{
// A named path with no file behind it: picture_data skips it and absentPicture checks that it
// stays missing.
const QString kAbsent = QStringLiteral(":/Img/(Thumbnail)CheckBox_out_48x48_4x.png");

// One table row: the constant's identifier as text, used as the test row label, and the resource
// path it holds.
struct Entry
{
    const char* name;
    QString path;
};

// #x turns the identifier into text, so KX_IMG(IMG_SPLASH) yields { "IMG_SPLASH", IMG_SPLASH }.
#define KX_IMG(x) Entry{ #x, x }

// Every picture constant; IMG_NONE (the empty text) names no picture.
const Entry kEntries[] = {
    KX_IMG(IMG_ARROW_BACK), KX_IMG(IMG_ARROW_BACK_YELLOW), KX_IMG(IMG_ARROW_DOWN),
    KX_IMG(IMG_ARROW_LEFT_BLACK), KX_IMG(IMG_ARROW_LEFT_WHITE), KX_IMG(IMG_ARROW_LEFT_YELLOW),
    KX_IMG(IMG_ARROW_RIGHT_BLACK), KX_IMG(IMG_ARROW_RIGHT_WHITE), KX_IMG(IMG_ARROW_RIGHT_YELLOW),
    KX_IMG(IMG_BLUETOOTH_BLUETOOTH), KX_IMG(IMG_BLUETOOTH_UPDATE), KX_IMG(IMG_BLUETOOTH_UPDATE_BLACK),
    KX_IMG(IMG_MAIN_BRIGHTNESS), KX_IMG(IMG_MAIN_BRIGHTNESS_YELLOW), KX_IMG(IMG_MAIN_CAPTURE),
    KX_IMG(IMG_MAIN_CAPTURE_BLACK), KX_IMG(IMG_MAIN_SLIDER_DOWN), KX_IMG(IMG_MAIN_SLIDER_DOWN_BLACK),
    KX_IMG(IMG_MAIN_SLIDER_NAME_EXP_CMP), KX_IMG(IMG_MAIN_SLIDER_NAME_EXP_CMP_YELLOW),
    KX_IMG(IMG_MAIN_SLIDER_NAME_GAIN), KX_IMG(IMG_MAIN_SLIDER_NAME_GAIN_YELLOW), KX_IMG(IMG_MAIN_SLIDER_UP),
    KX_IMG(IMG_MAIN_SLIDER_UP_BLACK), KX_IMG(IMG_MAIN_ZOOM_1_4X), KX_IMG(IMG_MAIN_ZOOM_10X),
    KX_IMG(IMG_MAIN_ZOOM_16X), KX_IMG(IMG_MAIN_ZOOM_1X), KX_IMG(IMG_MAIN_ZOOM_2_8X), KX_IMG(IMG_MAIN_ZOOM_2X),
    KX_IMG(IMG_MAIN_ZOOM), KX_IMG(IMG_MAIN_ZOOM_6X), KX_IMG(IMG_MAIN_ZOOM_8X), KX_IMG(IMG_MAIN_ZOOM_1_4X_YELLOW),
    KX_IMG(IMG_MAIN_ZOOM_10X_YELLOW), KX_IMG(IMG_MAIN_ZOOM_16X_YELLOW), KX_IMG(IMG_MAIN_ZOOM_1X_YELLOW),
    KX_IMG(IMG_MAIN_ZOOM_2_8X_YELLOW), KX_IMG(IMG_MAIN_ZOOM_2X_YELLOW), KX_IMG(IMG_MAIN_ZOOM_4X_YELLOW),
    KX_IMG(IMG_MAIN_ZOOM_6X_YELLOW), KX_IMG(IMG_MAIN_ZOOM_8X_YELLOW), KX_IMG(IMG_POPUP_CANCEL),
    KX_IMG(IMG_POPUP_CANCEL_BLACK), KX_IMG(IMG_POPUP_OK), KX_IMG(IMG_POPUP_OK_BLACK), KX_IMG(IMG_POPUP_RETRY),
    KX_IMG(IMG_POPUP_RETRY_BLACK), KX_IMG(IMG_SETTING_FOLDER), KX_IMG(IMG_SETTING_RADIO_BUTTON_OFF),
    KX_IMG(IMG_SETTING_RADIO_BUTTON_ON), KX_IMG(IMG_SETTING_STORAGE_NAME_INT), KX_IMG(IMG_SETTING_STORAGE_NAME_EXT),
    KX_IMG(IMG_SETTING_CHECK_BOX_CLOSE), KX_IMG(IMG_SETTING_CHECK_BOX_IN), KX_IMG(IMG_SETTING_CHECK_BOX_OUT),
    KX_IMG(IMG_SETTING_LOADING), KX_IMG(IMG_THUMBNAIL_CHECK_IN), KX_IMG(IMG_THUMBNAIL_CHECK_BOX_OUT),
    KX_IMG(IMG_THUMBNAIL_THUMBNAIL_FAVORITE_ON), KX_IMG(IMG_THUMBNAIL_THUMBNAIL_SIZE_L_YELLOW),
    KX_IMG(IMG_THUMBNAIL_THUMBNAIL_SIZE_L), KX_IMG(IMG_THUMBNAIL_THUMBNAIL_SIZE_M_YELLOW),
    KX_IMG(IMG_THUMBNAIL_THUMBNAIL_SIZE_M), KX_IMG(IMG_IMAGE_FAVORITE_ON), KX_IMG(IMG_IMAGE_FAVORITE_OFF),
    KX_IMG(IMG_THUMBNAIL_LOADING), KX_IMG(IMG_SPLASH), KX_IMG(IMG_SPLASH_2X), KX_IMG(IMG_KX_M9_VIEWER_ICON),
    KX_IMG(IMG_BRAND_SYMBOL), KX_IMG(IMG_KX_M9_VIEWER_LOGO), KX_IMG(IMG_TAB_MAIN_WIDGET_YELLOW),
    KX_IMG(IMG_TAB_MAIN_WIDGET), KX_IMG(IMG_TAB_VEMRA_STORAGE_YELLOW), KX_IMG(IMG_TAB_VEMRA_STORAGE),
    KX_IMG(IMG_TAB_LOCAL_STORAGE_YELLOW), KX_IMG(IMG_TAB_LOCAL_STORAGE), KX_IMG(IMG_TAB_SETTING_YELLOW),
    KX_IMG(IMG_TAB_SETTING), KX_IMG(IMG_TAB_MIN_YELLOW), KX_IMG(IMG_TAB_MIN), KX_IMG(IMG_TAB_EXIT_YELLOW),
    KX_IMG(IMG_TAB_EXIT),
};

// Pixel size of a picture: "_WxH_4x.png" holds 4W x 4H pixels; the splash and
// product pictures outside that scheme have sizes of their own.
QSize ExpectedSize(const QString& path)
{
    // Exact sizes for pictures outside the _WxH_4x naming; they are looked up before the pattern,
    // so they take precedence.
    static const QHash<QString, QSize> special = {
        { IMG_SPLASH, QSize(600, 330) },         { IMG_SPLASH_2X, QSize(1200, 660) },
        { IMG_KX_M9_VIEWER_ICON, QSize(680, 680) }, { IMG_BRAND_SYMBOL, QSize(568, 568) },
        { IMG_KX_M9_VIEWER_LOGO, QSize(340, 340) },
    };
    if (special.contains(path)) {
        return special.value(path);
    }
    // Captures width and height at the end of the path, so "..._24x24_4x.png" gives 96 x 96. A
    // path with no match gives an invalid QSize, which picture() treats as a failure.
    static const QRegularExpression dp(QStringLiteral("_(\\d+)x(\\d+)_4x\\.png$"));
    const QRegularExpressionMatch m = dp.match(path);
    if (!m.hasMatch()) {
        return QSize();
    }
    return QSize(m.captured(1).toInt() * 4, m.captured(2).toInt() * 4);
}

// The colour a "_yellow", "_Black" or "_White" variant must be drawn in.
QColor VariantColour(const QString& path)
{
    // Each variant word must be followed by "_"; the first match in the order yellow, Black, White
    // decides. No match gives an invalid colour, and picture() then skips the colour check.
    if (path.contains(QLatin1String("_yellow_"))) {
        return QColor(0xe6, 0xd5, 0x41);
    }
    if (path.contains(QLatin1String("_Black_"))) {
        return QColor(0, 0, 0);
    }
    if (path.contains(QLatin1String("_White_"))) {
        return QColor(255, 255, 255);
    }
    return QColor();
}

// WCAG relative luminance and contrast ratio.
double Luminance(QRgb c)
{
    // Linearises one sRGB channel: fractions up to 0.03928 are divided by 12.92, and brighter ones
    // go through the 2.4 power curve.
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double Contrast(QRgb a, QRgb b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    // Lighter over darker, with 0.05 added to each, so the ratio runs from 1 for equal colours to
    // 21 for white on black: (1 + 0.05) / (0 + 0.05).
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// The solid pixels of a picture (alpha 255), i.e. the mark without its
// anti-aliased edge.
QVector<QRgb> SolidPixels(const QString& path)
{
    // Converting first makes every scan line an array of QRgb, whatever format the file decoded
    // to; a null image has no lines and gives an empty vector.
    const QImage image = QImage(path).convertToFormat(QImage::Format_ARGB32);
    QVector<QRgb> solid;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) == 255) {
                solid << line[x];
            }
        }
    }
    return solid;
}

quint16 Le16(const QByteArray& b, int at)
{
    // Reads at byte offset "at" without a bounds check, so callers must keep at + 2 (at + 4 for
    // Le32) within the array.
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(b.constData()) + at);
}

quint32 Le32(const QByteArray& b, int at)
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(b.constData()) + at);
}
} // namespace

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every other slot, since ":/" paths do not resolve until the resources are
    // registered.
    void initTestCase() { KxInitResources(); }

    void picture_data()
    {
        QTest::addColumn<QString>("path");
        for (const Entry& e : kEntries) {
            if (e.path != kAbsent) {
                QTest::newRow(e.name) << e.path;
            }
        }
    }

    void picture()
    {
        QFETCH(QString, path);
        const QImage image(path);
        // The path is the failure message, so a broken row names its file.
        QVERIFY2(!image.isNull(), qPrintable(path));
        const QSize expected = ExpectedSize(path);
        QVERIFY2(expected.isValid(), qPrintable(path));
        QCOMPARE(image.size(), expected);

        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        QHash<QRgb, int> opaque; // colours of the solid pixels
        QSet<QRgb> distinct;
        for (int y = 0; y < argb.height(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            for (int x = 0; x < argb.width(); ++x) {
                distinct.insert(line[x]);
                if (qAlpha(line[x]) == 255) {
                    ++opaque[line[x] | 0xff000000u];
                }
            }
        }
        // No fully opaque pixel means nothing visible; a single colour across the whole picture
        // means there is no drawn shape.
        QVERIFY2(!opaque.isEmpty(), "picture is blank");
        QVERIFY2(distinct.size() > 1, "picture is one flat colour");

        const QColor colour = VariantColour(path);
        if (colour.isValid()) {
            // The most frequent opaque colour wins; on a tie, the one met first in hash iteration
            // order is kept.
            QRgb dominant = 0;
            int most = -1;
            for (auto it = opaque.cbegin(); it != opaque.cend(); ++it) {
                if (it.value() > most) {
                    most = it.value();
                    dominant = it.key();
                }
            }
            // Compared as #rrggbb names, so a failure prints both colours readably and alpha plays
            // no part.
            QCOMPARE(QColor(dominant).name(), colour.name());
        }
    }

    // Pictures shown on light panels: the connection test's step pictures on
    // its (244, 244, 244) box, the folder tree's arrows and folders on its rows (plain,
    // alternate and selected). Each solid pixel of the mark stands at least
    // 3:1 from the panel.
    void contrastOnLightPanel_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QColor>("panel");
        // The dialog background and three row shades that the marks are tested against.
        const QColor dialog(244, 244, 244);
        const QColor rows[] = { QColor(228, 231, 232), QColor(236, 239, 240), QColor(208, 224, 110) };
        for (const Entry& e : { KX_IMG(IMG_SETTING_CHECK_BOX_OUT), KX_IMG(IMG_SETTING_LOADING),
                                KX_IMG(IMG_SETTING_CHECK_BOX_IN), KX_IMG(IMG_SETTING_CHECK_BOX_CLOSE) }) {
            QTest::newRow(e.name) << e.path << dialog;
        }
        for (const Entry& e : { KX_IMG(IMG_ARROW_DOWN), KX_IMG(IMG_ARROW_RIGHT_BLACK), KX_IMG(IMG_SETTING_FOLDER) }) {
            for (const QColor& row : rows) {
                // Each label joins picture and panel, e.g. "IMG_ARROW_DOWN on #e4e7e8", so every
                // pairing gets its own row.
                QTest::newRow(qPrintable(QStringLiteral("%1 on %2").arg(QLatin1String(e.name), row.name())))
                    << e.path << row;
            }
        }
    }

    void contrastOnLightPanel()
    {
        QFETCH(QString, path);
        QFETCH(QColor, panel);
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        const QVector<QRgb> solid = SolidPixels(path);
        // a mark, not a speck: at least 1 % of the picture
        QVERIFY2(solid.size() * 100 >= image.width() * image.height(), qPrintable(QString::number(solid.size())));
        // Starts above the highest possible ratio of 21, so the first pixel always replaces it.
        // For the size check above, a 96 x 96 picture needs at least 93 solid pixels, since 93 x
        // 100 >= 9216.
        double worst = 100;
        for (QRgb c : solid) {
            worst = qMin(worst, Contrast(c, panel.rgb()));
        }
        // The failure message gives the worst ratio to two decimals.
        QVERIFY2(worst >= 3.0, qPrintable(QStringLiteral("contrast %1:1").arg(worst, 0, 'f', 2)));
    }

    // A failed step does not look like a passed one: the marks inside the
    // boxes differ in hue.
    void failedDiffersFromPassed()
    {
        // Hue of the most common strongly saturated solid colour, or -1 when there is none.
        auto markHue = [](const QString& path) {
            QHash<QRgb, int> count;
            for (QRgb c : SolidPixels(path)) {
                // QColor saturation runs from 0 to 255; requiring more than 100 leaves out black,
                // white and grey pixels, so the coloured mark decides the hue.
                if (QColor(c).saturation() > 100) {
                    ++count[c];
                }
            }
            QRgb most = 0;
            int n = 0;
            for (auto it = count.cbegin(); it != count.cend(); ++it) {
                if (it.value() > n) {
                    n = it.value();
                    most = it.key();
                }
            }
            return n > 0 ? QColor(most).hue() : -1;
        };
        const int passed = markHue(IMG_SETTING_CHECK_BOX_IN);
        const int failed = markHue(IMG_SETTING_CHECK_BOX_CLOSE);
        QVERIFY2(passed >= 0 && failed >= 0, "step mark has no colour");
        // Distance around the colour wheel: for hues 350 and 10 the direct gap is 340 and the
        // wrap-around gap is 20, and the smaller one is used.
        const int apart = qMin(qAbs(passed - failed), 360 - qAbs(passed - failed));
        QVERIFY2(apart >= 60, qPrintable(QStringLiteral("hues %1 and %2").arg(passed).arg(failed)));
    }

    void absentPicture()
    {
        // Both the file check and the image load must fail, so the path truly has nothing behind
        // it.
        QVERIFY(!QFile::exists(kAbsent));
        QVERIFY(QImage(kAbsent).isNull());
        // the absent path is still one of the named constants
        QCOMPARE(IMG_THUMBNAIL_CHECK_BOX_OUT, kAbsent);
        // IMG_NONE is the empty text and names no picture.
        QVERIFY(IMG_NONE.isEmpty());
    }

    // Nothing under :/Img besides the named pictures.
    void noStrayPictures()
    {
        QSet<QString> named;
        for (const Entry& e : kEntries) {
            named.insert(e.path);
        }
        // Walks every file below :/Img, subfolders included; any file not listed in kEntries fails
        // the test with its path.
        QDirIterator it(QStringLiteral(":/Img"), QDir::Files, QDirIterator::Subdirectories);
        int seen = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            QVERIFY2(named.contains(path), qPrintable(path));
            ++seen;
        }
        // At least one file is required, so unregistered resources cannot let the loop pass
        // without checking anything.
        QVERIFY(seen > 0);
    }

    // Every picture path in the constants header is covered by the table above.
    void headerCovered()
    {
        // The header is read from the source tree found through this variable; without the
        // variable the test is skipped, not failed.
        const QByteArray source = qgetenv("KX_SOURCE_DIR");
        if (source.isEmpty()) {
            QSKIP("KX_SOURCE_DIR not set");
        }
        QFile header(QString::fromLocal8Bit(source) + QStringLiteral("/core/CMResourceDef.h"));
        QVERIFY(header.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(header.readAll());
        QSet<QString> named;
        for (const Entry& e : kEntries) {
            named.insert(e.path);
        }
        // Captures every ":/" path written inside QStringLiteral("...") in the header; each one
        // must appear in kEntries.
        static const QRegularExpression re(QStringLiteral("QStringLiteral\\(\"(:/[^\"]*)\"\\)"));
        auto it = re.globalMatch(text);
        // At least one match is required, so a header the pattern no longer fits fails instead of
        // passing with nothing checked.
        QVERIFY(it.hasNext());
        while (it.hasNext()) {
            const QString path = it.next().captured(1);
            QVERIFY2(named.contains(path), qPrintable(path));
        }
    }

    // The windows' icon comes at the small sizes a window manager asks for,
    // each drawn (opaque inside its rounded square, clear at the corner).
    void applicationIcon()
    {
        const QIcon icon = KxApplicationIcon();
        const QList<QSize> sizes = icon.availableSizes();
        // Exactly these seven sizes, in this order.
        QCOMPARE(sizes, (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
        for (const QSize& size : sizes) {
            const QImage image = icon.pixmap(size).toImage();
            QCOMPARE(image.size(), size);
            // At every size the centre pixel is opaque and the top-left corner is fully
            // transparent.
            QCOMPARE(qAlpha(image.pixel(size.width() / 2, size.height() / 2)), 255);
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        }
    }

    void shutterSound()
    {
        QFile f(QStringLiteral(":/Sound/02_02_1ms_48k.wav"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray wav = f.readAll();
        // 44 bytes is the smallest canonical file: a 12-byte RIFF header, a 24-byte fmt chunk and
        // an 8-byte data chunk header.
        QVERIFY(wav.size() >= 44);
        QCOMPARE(wav.left(4), QByteArray("RIFF"));
        // The RIFF size counts everything after its own id and size field, which take 8 bytes.
        QCOMPARE(qint64(Le32(wav, 4)), qint64(wav.size()) - 8);
        QCOMPARE(wav.mid(8, 4), QByteArray("WAVE"));

        bool haveFormat = false;
        qint64 dataBytes = -1;
        int dataAt = -1;
        // Chunks start after "RIFF", the size and "WAVE"; each chunk begins with an 8-byte header
        // holding its id and little-endian length.
        int at = 12;
        while (at + 8 <= wav.size()) {
            const QByteArray id = wav.mid(at, 4);
            const qint64 size = Le32(wav, at + 4);
            QVERIFY2(at + 8 + size <= wav.size(), "chunk runs past the end");
            if (id == "fmt ") {
                QVERIFY(size >= 16);
                QCOMPARE(Le16(wav, at + 8), quint16(1));       // PCM
                QCOMPARE(Le16(wav, at + 10), quint16(1));      // mono
                QCOMPARE(Le32(wav, at + 12), quint32(48000));  // sample rate
                // 48000 samples x 1 channel x 2 bytes = 96000.
                QCOMPARE(Le32(wav, at + 16), quint32(96000));  // byte rate
                QCOMPARE(Le16(wav, at + 20), quint16(2));      // block align
                QCOMPARE(Le16(wav, at + 22), quint16(16));     // bits
                haveFormat = true;
            } else if (id == "data") {
                dataBytes = size;
                dataAt = at + 8;
            }
            // An odd-sized chunk is followed by a pad byte, so a 17-byte chunk advances at by 8 +
            // 17 + 1 = 26.
            at += 8 + int(size) + int(size & 1);
        }
        QVERIFY(haveFormat);
        QVERIFY(dataBytes > 0);
        // Each mono 16-bit sample takes 2 bytes, so the data length must be even.
        QCOMPARE(dataBytes % 2, qint64(0));
        // a short click: between 10 ms and half a second
        const qint64 samples = dataBytes / 2;
        // At 48 kHz, 480 samples last 10 ms and 24000 last half a second.
        QVERIFY2(samples >= 480 && samples <= 24000, qPrintable(QString::number(samples)));
        int peak = 0;
        for (qint64 i = 0; i < samples; ++i) {
            // Samples are signed 16-bit, so each raw value is cast to qint16 before its magnitude
            // is taken; 3000 is about 9 % of full scale, 32767.
            peak = qMax(peak, qAbs(int(qint16(Le16(wav, dataAt + int(i) * 2)))));
        }
        QVERIFY2(peak > 3000, "sound is nearly silent");
    }

    void agreementText()
    {
        QFile f(QStringLiteral(":/Text/EULA_M9.txt"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY(!bytes.trimmed().isEmpty());
        QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
        QVERIFY(utf8 != nullptr);
        QTextCodec::ConverterState state;
        const QString text = utf8->toUnicode(bytes.constData(), bytes.size(), &state);
        // The converter counts invalid sequences in the state, and there must be none for the text
        // to be valid UTF-8.
        QCOMPARE(state.invalidChars, 0);
        QVERIFY(text.contains(QLatin1String("KX-M9 Viewer")));
    }
};

KX_TEST_GUI_MAIN(TestResources)

#include "test_resources.moc"
