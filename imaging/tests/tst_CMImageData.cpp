/*
 * Checks the image record and the CMImageIO helpers: how a name given with or without its leading
 * '?' key marker becomes key bytes, file name, display name and type; how copies normalise and
 * share that key; the name length and safety checks; the substitute pictures; thumbnail decoding
 * limits and their throttled refusal log; and EXIF thumbnail reading from damaged files. Each
 * `_data` function feeds rows to the slot of the same name without the suffix. initTestCase must
 * run first, since decoding rows need the codecs and picture sizes need the DPI. The log-based
 * slots count matching lines in the shared log file before and after an action, so only what that
 * action adds is judged.
 */
#include "core/CMLog.h"
#include "exif/CameraParameters.h"
#include "exif/ExifReadWrite.h"
#include "exif/ExifWriteInfo.h"
#include "exif/JpgExifReadWrite.h"
#include "imaging/CMImageData.h"
#include "imaging/CMImageIO.h"
#include "imaging/tests/ImagingTestSupport.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMScale.h"

#include <QBuffer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace
{
// Returns the log file's lines that contain text, or none when the file cannot be opened; callers
// compare counts before and after, so lines left by earlier slots do not matter.
QStringList LogLines(const QString& text)
{
    QFile file(LogFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')).filter(text);
}
}  // namespace

// The image record's name normalisation and the image functions.
class TestCMImageData : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The JPEG rows need the codecs loaded, and substitutePictures converts dp to pixels
        // through CMScale, which needs the DPI computed first.
        ImagingTest::LoadCodecs();
        CMScale::GetInstance()->CalcDPI();
    }

    void setFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<int>("type");
        // As the rows show it, type is 0 for a .jpg or .JPG name, 1 for .tif and 2 for anything
        // else, including empty, .tiff, .jpeg and a bare "jpg".
        QTest::newRow("empty") << "" << "" << "" << 2;
        QTest::newRow("leading ?") << "?IMG_0001.JPG" << "IMG_0001.JPG" << "?IMG_0001.JPG" << 0;
        // Linux names may hold '?': only the key's one leading '?' goes.
        QTest::newRow("inner ?") << "a?b.tif" << "a?b.tif" << "?a?b.tif" << 1;
        // A key loses exactly one '?': "?a?b.jpg" drops the first and keeps the inner one.
        QTest::newRow("key with inner ?") << "?a?b.jpg" << "a?b.jpg" << "?a?b.jpg" << 0;
        QTest::newRow("key of a name starting with ?") << "??x.jpg" << "?x.jpg" << "??x.jpg" << 0;
        // A lone '?' is a key with an empty name, and its display name is empty too, as in the
        // empty row.
        QTest::newRow("lone ?") << "?" << "" << "" << 2;
        QTest::newRow("key of ?") << "??" << "?" << "??" << 2;
        QTest::newRow(".tiff") << "a.tiff" << "a.tiff" << "?a.tiff" << 2;
        QTest::newRow(".jpeg") << "a.jpeg" << "a.jpeg" << "?a.jpeg" << 2;
        QTest::newRow("three characters") << "jpg" << "jpg" << "?jpg" << 2;
    }

    void setFileName()
    {
        QFETCH(QString, name);
        CMImageData record;
        record.SetFileName(name);
        QTEST(record.GetFileName(), "fileName");
        QTEST(record.GetDisplayName(), "displayName");
        QTEST(record.GetFileType(), "type");
    }

    // A record holds its name once, in 8 bits and its own size, and a copy
    // shares it; the file name is derived from it.
    void recordHoldsTheNameOnce()
    {
        CMImageData record;
        QString grown = QStringLiteral("?IMG_0002.jpg");
        // The reserve gives the source string spare capacity, so the capacity check below proves
        // the key copies the bytes into a buffer of exactly their size.
        grown.reserve(256);
        record.SetFileName(grown);
        QCOMPARE(record.Key().Bytes(), QByteArray("?IMG_0002.jpg"));
        QCOMPARE(record.Key().Bytes().capacity(), record.Key().Bytes().size());
        // Only the key holds the name: m_strFileName stays empty, and GetFileName derives the name
        // from the key bytes by dropping the '?'.
        QVERIFY(record.m_strFileName.isEmpty());
        QCOMPARE(record.GetFileName(), QStringLiteral("IMG_0002.jpg"));
        QCOMPARE(record.GetFileType(), 0);
        const CMImageData copy(record);
        // The copy shares the key's bytes rather than holding its own, and it also leaves
        // m_strFileName empty.
        QVERIFY(copy.Key().IsSharedWith(record.Key()));
        QVERIFY(copy.m_strFileName.isEmpty());

        const QString e = QString::fromUtf8("\xC3\xA9");
        record.SetFileName(e.repeated(200) + QStringLiteral(".jpg"));
        // One byte for '?', 200 × 2 bytes for the é characters in UTF-8 and 4 for ".jpg" make 405,
        // still with no spare capacity after the name grew.
        QCOMPARE(record.Key().Bytes().size(), 1 + 400 + 4);
        QCOMPARE(record.Key().Bytes().capacity(), record.Key().Bytes().size());
    }

    // Any name comes back exactly as it went in: display name, file name,
    // type and the local path, in a record and in its copies, also names of
    // 255 bytes in UTF-8 and texts UTF-8 cannot carry.
    void nameRoundTrips_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("type");
        const QString kanji = QString::fromUtf8("\xE6\xBC\xA2");
        const QString emoji = QString::fromUtf8("\xF0\x9F\x93\xB7");
        // 251 + 4 = 255 bytes, the most one name part may hold.
        QTest::newRow("ASCII, 255 bytes") << QString(251, QLatin1Char('a')) + ".jpg" << 0;
        // 83 kanji × 3 bytes + 6 = 255 bytes.
        QTest::newRow("three-byte, 255 bytes") << kanji.repeated(83) + "ab.jpg" << 0;
        // 62 × 4 + 7 = 255 bytes; the upper-case .TIF still gives type 1.
        QTest::newRow("surrogate pairs, 255 bytes") << emoji.repeated(62) + "abc.TIF" << 1;
        QTest::newRow("accents and blanks") << QString::fromUtf8("Caf\xC3\xA9 cr\xC3\xA8me \xC3\x9F.jpg") << 0;
        QTest::newRow("leading U+FEFF") << QString(QChar(0xFEFF)) + "bom.jpg" << 0;
        QTest::newRow("U+FFFD and U+FFFF") << QString(QChar(0xFFFD)) + QChar(0xFFFF) + ".jpg" << 0;
        QTest::newRow("leading ?") << QString::fromUtf8("?\xC3\xA9.jpg") << 0;
        QTest::newRow("U+0000 inside") << QString("a") + QChar(0) + "b.jpg" << 0;
        QTest::newRow("U+0000 first") << QString(QChar(0)) + "b.jpg" << 0;
        // Lone surrogates cannot be carried by UTF-8, yet the name must still come back unchanged.
        QTest::newRow("lone high surrogate") << QString("a") + QChar(0xD83D) + "b.jpg" << 0;
        // The surrogate follows the extension, so the name no longer ends in .tif and gets type 2.
        QTest::newRow("lone low surrogate last") << QString("b.tif") + QChar(0xDC37) << 2;
        QTest::newRow("one character") << QString(QChar(0x00E9)) << 2;
    }

    void nameRoundTrips()
    {
        QFETCH(QString, name);
        const QString key = QLatin1Char('?') + name;
        // A name with a leading '?' is taken for a key: only its key is set.
        CMImageData fromName;
        // A name starting with '?' would be read as a key and lose that '?', so the key is passed
        // for it instead.
        fromName.SetFileName(name.startsWith('?') ? key : name);
        CMImageData fromKey;
        fromKey.SetFileName(key);
        CMImageData temp;
        // Writing the field directly bypasses SetFileName, so the copies below must do the
        // normalising themselves.
        temp.m_strFileName = key;
        const CMImageData copy(temp);
        const CMImageData copyOfCopy(copy);
        // Four routes to the same record: setter with the name, setter with the key, a copy of a
        // raw record, and a copy of that copy.
        const std::initializer_list<const CMImageData*> records{&fromName, &fromKey, &copy, &copyOfCopy};
        for (const CMImageData* record : records) {
            QCOMPARE(record->GetDisplayName(), key);
            QCOMPARE(record->GetFileName(), name);
            QTEST(record->GetFileType(), "type");
            QVERIFY(record->Key() == fromName.Key());
            // A key rebuilt from the display name must give the same bytes as the stored key.
            QCOMPARE(CMNameKey(record->GetDisplayName()).Bytes(), record->Key().Bytes());
        }
        const QByteArray utf8 = key.toUtf8();
        // The byte check applies only to keys that survive a UTF-8 round trip; it is skipped for
        // keys such as lone surrogates.
        if (QString::fromUtf8(utf8.constData(), utf8.size()) == key) {
            QCOMPARE(fromName.Key().Bytes(), utf8);
        }
        // The local path is made of the same name.
        std::unique_ptr<CMImageData> local(CMImageIO::ReadExifThumbnail(QStringLiteral("/no/such/folder"), key));
        QCOMPARE(local->GetFilePath(), QStringLiteral("/no/such/folder/") + name);
        QCOMPARE(local->GetDisplayName(), key);
        QCOMPARE(local->GetFileName(), name);
    }

    // A local file under a name of 255 bytes in UTF-8 is read from its own
    // path: the record names the file on disk.
    void localFileOfA255ByteName()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString name = QString::fromUtf8("\xE6\xBC\xA2").repeated(83) + QStringLiteral("ab.jpg");
        // 83 × 3 + 6 = 255 bytes, so the key with its '?' is 256 bytes.
        QCOMPARE(name.toUtf8().size(), 255);
        QVERIFY(ImagingTest::Picture(8, 8, Qt::blue).save(dir.filePath(name), "JPG"));
        // The path is checked against the disk below, not only compared as text, so the record
        // must name the real file.
        std::unique_ptr<CMImageData> record(CMImageIO::ReadExifThumbnail(dir.path(), QLatin1Char('?') + name));
        QCOMPARE(record->GetFilePath(), dir.filePath(name));
        QVERIFY(QFile::exists(record->GetFilePath()));
        QCOMPARE(record->GetFileName(), name);
        QCOMPARE(record->GetDisplayName(), QLatin1Char('?') + name);
        QCOMPARE(record->Key().Bytes().size(), 256);
    }

    void copyNormalisesAndResetsStatus()
    {
        CMImageData temp;
        // Raw key, path, thumbnail fields and status 0 are set directly to see which of them a
        // copy carries over.
        temp.m_strFileName = QStringLiteral("?a.jpg");
        temp.m_strFilePath = QStringLiteral("Internal/a.jpg");
        temp.m_bThumbReceived = true;
        temp.m_baThumbData = QByteArray("xyz");
        temp.SetDataStatus(0);
        // The raw record has no display name yet; the copy derives it from m_strFileName.
        QVERIFY(temp.GetDisplayName().isEmpty());

        const CMImageData copy(temp);
        QCOMPARE(copy.GetFileName(), QStringLiteral("a.jpg"));
        QCOMPARE(copy.GetDisplayName(), QStringLiteral("?a.jpg"));
        QCOMPARE(copy.GetFileType(), 0);
        // The copy resets the status to -1 although the source had 0, while path, thumbnail flag
        // and bytes come across unchanged.
        QCOMPARE(copy.GetDataStatus(), -1);
        QCOMPARE(copy.GetFilePath(), QStringLiteral("Internal/a.jpg"));
        QVERIFY(copy.IsThumbReceived());
        QCOMPARE(copy.GetThumbData(), QByteArray("xyz"));

        CMImageData assigned;
        assigned.SetDataStatus(0);
        // Assignment behaves like the copy constructor: the target's own status 0 is replaced by
        // -1.
        assigned = temp;
        QCOMPARE(assigned.GetDisplayName(), QStringLiteral("?a.jpg"));
        QCOMPARE(assigned.GetDataStatus(), -1);
    }

    // A copy of a copy keeps the name: "?x.jpg" is a file of its own and
    // must not lose its '?' on the way (two records would share one key).
    void copyKeepsANameItsKeyHasNormalised_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("leading ? in the name") << "??x.jpg" << "?x.jpg";
        QTest::newRow("inner ?") << "?a?b.jpg" << "a?b.jpg";
        QTest::newRow("plain") << "?ab.jpg" << "ab.jpg";
    }

    void copyKeepsANameItsKeyHasNormalised()
    {
        QFETCH(QString, key);
        QFETCH(QString, fileName);
        CMImageData temp;
        temp.m_strFileName = key;
        const CMImageData first(temp);
        const CMImageData second(first);
        const CMImageData third(second);
        // The third copy is compared with the raw key, so a '?' lost at any of the three steps
        // would show here.
        QCOMPARE(third.GetFileName(), fileName);
        QCOMPARE(third.GetDisplayName(), key);
        QCOMPARE(CMImageIO::NameOfKey(third.GetDisplayName()), fileName);
    }

    void nameOfKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        // NameOfKey drops only one leading '?' and returns any other text, including an empty one,
        // unchanged.
        QTest::newRow("key") << "?IMG_0001.JPG" << "IMG_0001.JPG";
        QTest::newRow("inner ?") << "?a?b.jpg" << "a?b.jpg";
        QTest::newRow("name starting with ?") << "??b.jpg" << "?b.jpg";
        QTest::newRow("no ?") << "a.jpg" << "a.jpg";
        QTest::newRow("blanks") << "?A small.jpg" << "A small.jpg";
        QTest::newRow("empty") << "" << "";
    }

    void nameOfKey()
    {
        QFETCH(QString, key);
        QTEST(CMImageIO::NameOfKey(key), "name");
    }

    // Two local files whose names differ only by a '?' inside: each record
    // reaches its own file under its own key.
    void exifThumbnailOfANameWithQuestionMark()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Both names exist side by side, so dropping the inner '?' would point the first record at
        // the second file.
        QVERIFY(ImagingTest::Picture(8, 8, Qt::blue).save(dir.filePath(QStringLiteral("a?b.jpg")), "JPG"));
        QVERIFY(ImagingTest::Picture(8, 8, Qt::red).save(dir.filePath(QStringLiteral("ab.jpg")), "JPG"));
        std::unique_ptr<CMImageData> inner(CMImageIO::ReadExifThumbnail(dir.path(), QStringLiteral("?a?b.jpg")));
        std::unique_ptr<CMImageData> plain(CMImageIO::ReadExifThumbnail(dir.path(), QStringLiteral("?ab.jpg")));
        QCOMPARE(inner->GetFilePath(), dir.filePath(QStringLiteral("a?b.jpg")));
        QCOMPARE(inner->GetFileName(), QStringLiteral("a?b.jpg"));
        QCOMPARE(inner->GetDisplayName(), QStringLiteral("?a?b.jpg"));
        QCOMPARE(plain->GetFilePath(), dir.filePath(QStringLiteral("ab.jpg")));
        QCOMPARE(plain->GetDisplayName(), QStringLiteral("?ab.jpg"));
        QVERIFY(QFile::exists(inner->GetFilePath()));
    }

    void isSameString_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        // The comparison is exact and case-sensitive, and two empty texts count as different.
        QTest::newRow("same") << "?IMG_0001.JPG" << "?IMG_0001.JPG" << true;
        QTest::newRow("case") << "?IMG_0001.JPG" << "?img_0001.jpg" << false;
        QTest::newRow("length") << "?IMG_0001.JPG" << "IMG_0001.JPG" << false;
        QTest::newRow("empty") << "" << "" << false;
        QTest::newRow("other") << "?a.jpg" << "?b.jpg" << false;
    }

    void isSameString()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QTEST(CMImageIO::IsSameString(a, b), "same");
    }

    // A name is bounded by what a name can be, in UTF-8 bytes: 255 a part,
    // 4096 in all, whatever characters make them up.
    void nameLengthBounds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("bounded");
        const QString e = QString::fromUtf8("\xC3\xA9");          // 2 bytes
        const QString kanji = QString::fromUtf8("\xE6\xBC\xA2");  // 3 bytes
        const QString emoji = QString::fromUtf8("\xF0\x9F\x93\xB7");  // 4 bytes, a surrogate pair
        const QString part(255, QLatin1Char('a'));
        QTest::newRow("255 ASCII") << part << true;
        QTest::newRow("256 ASCII") << part + 'a' << false;
        // 127 × 2 = 254 bytes fits and 128 × 2 = 256 does not; likewise 85 × 3 = 255 against 258,
        // and 63 × 4 = 252 against 256.
        QTest::newRow("127 two-byte") << e.repeated(127) << true;
        QTest::newRow("128 two-byte") << e.repeated(128) << false;
        QTest::newRow("85 three-byte") << kanji.repeated(85) << true;
        QTest::newRow("86 three-byte") << kanji.repeated(86) << false;
        QTest::newRow("63 four-byte") << emoji.repeated(63) << true;
        QTest::newRow("64 four-byte") << emoji.repeated(64) << false;
        QStringList parts;
        for (int i = 0; i < 16; ++i) {
            parts << part;
        }
        // 16 × 255 bytes plus 15 slashes make 4095 bytes.
        QTest::newRow("16 parts of 255 (4095 bytes)") << parts.join('/') << true;
        parts.removeLast();
        // 15 parts with 14 slashes are 3839 bytes; a slash and this 256-byte tail bring the total
        // to 4096, and the tail is split so that no part passes 255.
        const QString tail = QString(127, QLatin1Char('c')) + '/' + QString(128, QLatin1Char('d'));
        QTest::newRow("17 parts, 4096 bytes") << parts.join('/') + '/' + tail << true;
        // One more 'd' makes 4097 bytes while the last part, 129 bytes, stays short, so only the
        // total refuses it.
        QTest::newRow("17 parts, 4097 bytes") << parts.join('/') + '/' + tail + 'd' << false;
        QTest::newRow("3 million characters") << QString(3000000, QLatin1Char('x')) << false;
        QTest::newRow("empty") << QString() << true;
    }

    void nameLengthBounds()
    {
        QFETCH(QString, name);
        QFETCH(bool, bounded);
        // Checks the data itself: a row marked bounded must be at most 4096 bytes in UTF-8.
        QCOMPARE(name.toUtf8().size() <= 4096 || !bounded, true);
        QCOMPARE(CMImageIO::IsNameLengthBounded(name), bounded);
        // For a single part, IsLocalName must agree with the length check.
        if (!name.isEmpty() && !name.contains('/')) {
            QCOMPARE(CMImageIO::IsLocalName(name), bounded);
        }
        if (!name.isEmpty()) {
            QCOMPARE(CMImageIO::IsSafeName(name, true), bounded);
            // Every row is otherwise a safe nested name, so any refusal can only come from the
            // length and must be NAME_TOO_LONG.
            QCOMPARE(CMImageIO::CheckName(name, true), bounded ? CMImageIO::NAME_SAFE : CMImageIO::NAME_TOO_LONG);
            // The length is what refuses a long name, whatever else it holds.
            QCOMPARE(CMImageIO::CheckName("../" + name, true),
                     CMImageIO::IsNameLengthBounded("../" + name) ? CMImageIO::NAME_UNSAFE : CMImageIO::NAME_TOO_LONG);
        }
    }

    void isSafeName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("flat");
        QTest::addColumn<bool>("nested");
        // Flat admits only a bare name. Nested also admits sub-folders, but never ".", "..", an
        // absolute path, a backslash, an empty part or an empty name.
        QTest::newRow("plain") << "IMG_0001.JPG" << true << true;
        QTest::newRow("sub-folder") << "100/IMG.JPG" << false << true;
        QTest::newRow("parent") << "../IMG.JPG" << false << false;
        QTest::newRow("inner parent") << "100/../../IMG.JPG" << false << false;
        QTest::newRow("dot") << "." << false << false;
        QTest::newRow("absolute") << "/etc/passwd" << false << false;
        QTest::newRow("backslash") << "..\\IMG.JPG" << false << false;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("double slash") << "a//b.jpg" << false << false;
    }

    void isSafeName()
    {
        QFETCH(QString, name);
        QTEST(CMImageIO::IsSafeName(name, false), "flat");
        QTEST(CMImageIO::IsSafeName(name, true), "nested");
    }

    void substitutePictures()
    {
        const QImage& noThumb = CMImageIO::GetNoThumbnailImage();
        // The no-thumbnail picture is 210 × 140 dp in pixels with dark grey at its corner; a pixel
        // on the middle row with red above 150 shows that light text was drawn.
        QCOMPARE(noThumb.size(), QSize(CMScale::DpToPxX(210), CMScale::DpToPxY(140)));
        QCOMPARE(noThumb.pixelColor(0, 0), QColor(74, 74, 74));
        bool lightText = false;
        for (int x = 0; x < noThumb.width() && !lightText; ++x) {
            lightText = noThumb.pixelColor(x, noThumb.height() / 2).red() > 150;
        }
        QVERIFY(lightText);
        // A second call gives the same cacheKey, so the picture is built once and the same image
        // is handed out.
        QCOMPARE(CMImageIO::GetNoThumbnailImage().cacheKey(), noThumb.cacheKey());
        QVERIFY(CMImageIO::GetTimeOutImage() != noThumb);
    }

    void recordPicture_data()
    {
        // As the rows use it, status 0 means bytes received, -1 none and 2 timed out; expected
        // names the picture GetImage must return.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        const QByteArray jpeg = ImagingTest::Encode(ImagingTest::Picture(32, 24, Qt::green));
        // A name the unit did not answer in time says so.
        QTest::newRow("timed out") << 2 << jpeg << "time out";
        QTest::newRow("none") << -1 << jpeg << "no thumbnail";
        QTest::newRow("received, empty") << 0 << QByteArray() << "no thumbnail";
        // Bytes that do not decode are no thumbnail: a null picture would
        // leave a blank tile that cannot show its check mark.
        QTest::newRow("received, junk") << 0 << QByteArray("not a picture") << "no thumbnail";
        QTest::newRow("received, cut JPEG") << 0 << jpeg.left(20) << "no thumbnail";
        // A header claiming 10000 × 10000 pixels is refused like junk.
        QTest::newRow("received, lying about its size") << 0 << ImagingTest::LyingJpeg(10000, 10000)
                                                        << "no thumbnail";
        QTest::newRow("received") << 0 << jpeg << "decoded";
    }

    // The producer prepares the record in its worker; asking for the picture
    // afterwards never decodes.
    void recordPicture()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        CMImageData record;
        record.SetThumbData(bytes);
        record.SetDataStatus(status);
        // PrepareThumbnail does all decoding and drops the raw bytes; the observer is installed
        // only afterwards, so any decode it counts would come from GetImage.
        CMImageIO::PrepareThumbnail(&record);
        QVERIFY(record.GetThumbData().isEmpty());
        int decodes = 0;
        CMImageIO::SetThumbnailDecodeObserver([&decodes](QThread*) { ++decodes; });
        // The guard removes the observer even when a QCOMPARE below returns early, so later slots
        // never call into this slot's dead local.
        auto restore = qScopeGuard([]() { CMImageIO::SetThumbnailDecodeObserver(nullptr); });
        const QImage image = record.GetImage();
        QCOMPARE(decodes, 0);
        if (expected == QLatin1String("no thumbnail")) {
            QCOMPARE(image, CMImageIO::GetNoThumbnailImage());
            // A failed decode also moves the status away from 0, so the record no longer claims a
            // thumbnail.
            QVERIFY(record.GetDataStatus() != 0);
        } else if (expected == QLatin1String("time out")) {
            QCOMPARE(image, CMImageIO::GetTimeOutImage());
        } else {
            QCOMPARE(image.size(), QSize(32, 24));
        }
    }

    // A thumbnail is bounded by what a thumbnail is, before it is decoded:
    // its bytes, and the pixels its header declares; only JPEG decodes.
    void thumbnailBounds_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("expected");
        QTest::addColumn<QString>("reason");
        const auto jpeg = [](int w, int h) { return ImagingTest::Encode(ImagingTest::Picture(w, h, Qt::red)); };
        // Kept no larger than the tile, aspect kept.
        const QSize tile = CMImageIO::ThumbnailKeepSize();
        const auto kept = [tile](int w, int h) {
            const QSize size(w, h);
            return size.width() <= tile.width() && size.height() <= tile.height()
                       ? size
                       : size.scaled(tile, Qt::KeepAspectRatio);
        };
        QTest::newRow("a small one") << jpeg(100, 60) << QSize(100, 60) << QString();
        QTest::newRow("the unit's 160 x 120") << jpeg(160, 120) << kept(160, 120) << QString();
        QTest::newRow("largest side, scaled to the tile") << jpeg(1024, 768) << kept(1024, 768) << QString();
        QTest::newRow("tall, scaled to the tile") << jpeg(240, 1024) << kept(240, 1024) << QString();
        QTest::newRow("declares 10000 x 10000") << ImagingTest::LyingJpeg(10000, 10000) << QSize()
                                              << "declares 10000 x 10000 pixels";
        // 1025 on either side is refused, so 1024 is the largest side that decodes.
        QTest::newRow("declares 1025 wide") << ImagingTest::LyingJpeg(1025, 16) << QSize() << "declares 1025 x 16";
        QTest::newRow("declares 1025 high") << ImagingTest::LyingJpeg(16, 1025) << QSize() << "declares 16 x 1025";
        // Exactly MAX_THUMBNAIL_BYTES, 1048576 by the reason text below, still decodes; one byte
        // more is refused.
        QTest::newRow("1 MiB") << ImagingTest::PaddedJpeg(CMImageIO::MAX_THUMBNAIL_BYTES) << QSize(16, 16)
                               << QString();
        QTest::newRow("1 MiB and 1 byte") << ImagingTest::PaddedJpeg(CMImageIO::MAX_THUMBNAIL_BYTES + 1) << QSize()
                                          << "1048577 bytes, over 1048576";
        QTest::newRow("PNG") << ImagingTest::Encode(ImagingTest::Picture(16, 16, Qt::red), "PNG") << QSize()
                             << "no JPEG header";
        QTest::newRow("junk") << QByteArray("not a picture") << QSize() << "no JPEG header";
        QTest::newRow("empty") << QByteArray() << QSize() << "no bytes";
    }

    void thumbnailBounds()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, expected);
        QFETCH(QString, reason);
        // It starts non-empty so that a success must clear why, not merely leave it alone.
        QString why = QStringLiteral("unset");
        const QImage image = CMImageIO::DecodeThumbnail(bytes, &why);
        QCOMPARE(image.size(), expected.isValid() ? expected : QSize(0, 0));
        QCOMPARE(image.isNull(), !expected.isValid());
        if (!image.isNull()) {
            QCOMPARE(image.format(), QImage::Format_RGB888);
        }
        if (reason.isEmpty()) {
            QVERIFY(why.isEmpty());
        } else {
            QVERIFY2(why.contains(reason), qPrintable(why));
        }
    }

    // A burst of refused thumbnails writes one WARN line, which counts the
    // ones held back at the next.
    void refusedThumbnailsAreThrottled()
    {
        EnsureLogInitialized();
        // One hour puts all twelve refusals in one window, so only the first may be logged; the
        // guard restores 1000 ms for later slots.
        CMImageIO::SetThumbnailWarnIntervalMsec(3600 * 1000);
        auto restore = qScopeGuard([]() { CMImageIO::SetThumbnailWarnIntervalMsec(1000); });
        // Reading only from the log's size before the burst skips lines that earlier slots wrote.
        const qint64 offset = QFile(LogFilePath()).size();
        for (int i = 0; i < 12; ++i) {
            CMImageData record;
            record.SetFileName(QStringLiteral("?L%1.jpg").arg(i));
            record.SetThumbData(ImagingTest::LyingJpeg(10000, 10000));
            record.SetDataStatus(0);
            CMImageIO::PrepareThumbnail(&record);
            // Each refusal turns status 0 into -1 and gives the no-thumbnail picture, whether or
            // not it was logged.
            QCOMPARE(record.GetDataStatus(), -1);
            QCOMPARE(record.GetImage(), CMImageIO::GetNoThumbnailImage());
        }
        // A line of another kind proves the log has caught up.
        LogWarn("burst done", Q_FUNC_INFO, LOG_INDENT);
        QTRY_VERIFY_WITH_TIMEOUT(KxLogSince(offset).contains("burst done"), KX_AWAIT_MSEC);
        const QList<QByteArray> lines = KxLogSince(offset).split('\n');
        QStringList refused;
        for (const QByteArray& line : lines) {
            if (line.contains("Thumbnail refused")) {
                refused.append(QString::fromUtf8(line));
            }
        }
        QCOMPARE(refused.size(), 1);
        QVERIFY(refused.at(0).contains("WARN"));
        // The one line belongs to the first record, L0.jpg, and carries the refusal reason.
        QVERIFY(refused.at(0).contains("L0.jpg"));
        QVERIFY(refused.at(0).contains("declares 10000 x 10000 pixels"));
    }

    void nullRecordGivesTimeOutPicture()
    {
        QCOMPARE(CMImageIO::GetImage(nullptr), CMImageIO::GetTimeOutImage());
    }

    void oversizedPictureIsNotDecoded()
    {
        // A valid JPEG whose frame header claims 60000 x 60000 pixels.
        QByteArray jpeg = ImagingTest::Encode(ImagingTest::Picture(16, 16, Qt::blue));
        // This is the SOF0 frame marker. It is followed by a two-byte length, one byte of
        // precision, then height and width of two big-endian bytes each.
        const int sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
        QVERIFY(sof > 0);
        // 0xEA60 is 60000, written to the height at offsets 5–6 and the width at 7–8.
        jpeg[sof + 5] = char(0xEA);
        jpeg[sof + 6] = char(0x60);
        jpeg[sof + 7] = char(0xEA);
        jpeg[sof + 8] = char(0x60);
        // It starts as a real 4 × 4 image, so the check below proves that a refusal nulls it.
        QImage image(4, 4, QImage::Format_RGB32);
        QVERIFY(!CMImageIO::ConvByteArray2Image(jpeg, image, "JPG"));
        QVERIFY(image.isNull());
    }

    void encodeAndDecode()
    {
        QByteArray bytes("old");
        // Encoding a null image fails and empties the output, so the stale "old" bytes cannot pass
        // for a result.
        QVERIFY(!CMImageIO::ConvImage2ByteArray(QImage(), bytes, "JPG"));
        QVERIFY(bytes.isEmpty());

        QVERIFY(CMImageIO::ConvImage2ByteArray(ImagingTest::Picture(20, 10, Qt::red), bytes, "JPG"));
        QImage image;
        QVERIFY(CMImageIO::ConvByteArray2Image(bytes, image, "JPG"));
        QCOMPARE(image.size(), QSize(20, 10));

        QImage untouched = ImagingTest::Picture(3, 3, Qt::red);
        // Empty input fails without touching the output image, unlike the junk bytes below, which
        // null it.
        QVERIFY(!CMImageIO::ConvByteArray2Image(QByteArray(), untouched, "JPG"));
        QCOMPARE(untouched.size(), QSize(3, 3));

        // Bytes that give no picture are a failure, not a null success.
        QImage junk = ImagingTest::Picture(3, 3, Qt::red);
        QVERIFY(!CMImageIO::ConvByteArray2Image(QByteArray("not a picture"), junk, "JPG"));
        QVERIFY(junk.isNull());
    }

    // A value the reader leaves unread costs no thumbnail, but is logged.
    void damagedValueIsLoggedWhileTheThumbnailIsKept()
    {
        EnsureLogInitialized();
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        ExifWriteInfo settings;
        settings.m_Quality = 85;
        CameraParameters camera;
        camera.m_ExposureTimeUs = 1000;
        ExifReadWrite facade;
        QVERIFY(facade.SaveExifFile(dir.path(), QStringLiteral("kept.jpg"), ImagingTest::Picture(64, 48, Qt::red),
                                    settings, &camera) != nullptr);
        // IFD0's DateTime (0x0132, ASCII, little-endian) points far past the APP1 segment.
        QFile file(dir.filePath(QStringLiteral("kept.jpg")));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // IFD0 entries start at byte 22: 12 bytes of SOI, APP1 marker, length and the Exif header,
        // then 8 bytes of TIFF header and the 2-byte entry count. Each entry is 12 bytes, and at
        // most 40 are searched.
        int entry = 22;
        while (entry < 22 + 12 * 40 && bytes.mid(entry, 4) != QByteArray::fromHex("32010200")) {
            entry += 12;
        }
        QCOMPARE(bytes.mid(entry, 4), QByteArray::fromHex("32010200"));
        // The value offset sits 8 bytes into the entry. 00 FF FF FF reads little-endian as
        // 0xFFFFFF00, counted from the TIFF header at file offset 12, hence 12 + 0xFFFFFF00 in the
        // expected message.
        bytes.replace(entry + 8, 4, QByteArray::fromHex("00FFFFFF"));
        QVERIFY(file.seek(0));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
        file.close();

        const QString text = QStringLiteral("EXIF thumbnail of");
        const int before = LogLines(text).size();
        std::unique_ptr<CMImageData> record(CMImageIO::ReadExifThumbnail(dir.path(), QStringLiteral("kept.jpg")));
        // The damaged DateTime is skipped: status stays 0 and the thumbnail bytes are still read,
        // yet exactly one new line reports it.
        QCOMPARE(record->GetDataStatus(), 0);
        QVERIFY(!record->GetThumbData().isEmpty());
        const QStringList lines = LogLines(text);
        QCOMPARE(lines.size(), before + 1);
        QVERIFY(lines.last().contains(QStringLiteral("kept, a damaged value left unread")));
        QVERIFY(lines.last().contains(
            QStringLiteral("the DateTime value of 20 bytes at file offset %1 does not end inside the APP1 segment")
                .arg(12 + 0xFFFFFF00LL)));
    }

    void damagedExifThumbnailIsLoggedByTheCaller()
    {
        EnsureLogInitialized();
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        ExifWriteInfo settings;
        settings.m_Quality = 85;
        CameraParameters camera;
        camera.m_ExposureTimeUs = 1000;
        ExifReadWrite facade;
        QVERIFY(facade.SaveExifFile(dir.path(), QStringLiteral("cut.jpg"), ImagingTest::Picture(64, 48, Qt::red),
                                    settings, &camera) != nullptr);
        // Cut the file inside its embedded thumbnail.
        QFile file(dir.filePath(QStringLiteral("cut.jpg")));
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Searching from offset 2 skips the file's own SOI, so the first FF D8 found starts the
        // embedded thumbnail.
        const int thumbnail = file.readAll().indexOf(QByteArray("\xFF\xD8", 2), 2);
        QVERIFY(thumbnail > 0);
        // Cutting 10 bytes into the thumbnail leaves the APP1 segment claiming more bytes than the
        // file holds.
        QVERIFY(file.resize(thumbnail + 10));
        file.close();

        // The EXIF layer itself stays silent.
        const QString text = QStringLiteral("EXIF thumbnail of");
        const int before = LogLines(text).size();
        QBuffer* buffer = nullptr;
        JpgExifReadWrite reader(nullptr);
        // GetThumbnail fails and keeps the reason for RefusalReason; the unchanged line count
        // below shows it wrote nothing to the log.
        QVERIFY(!reader.GetThumbnail(dir.filePath(QStringLiteral("cut.jpg")), &buffer));
        QVERIFY(reader.RefusalReason().contains(QStringLiteral("does not end inside the APP1 segment")));
        QCOMPARE(LogLines(text).size(), before);

        // The caller says why, once for the file.
        std::unique_ptr<CMImageData> record(CMImageIO::ReadExifThumbnail(dir.path(), QStringLiteral("cut.jpg")));
        // ReadExifThumbnail turns the refusal into status -1 and one log line that names the file
        // path and the reason.
        QCOMPARE(record->GetDataStatus(), -1);
        const QStringList lines = LogLines(text);
        QCOMPARE(lines.size(), before + 1);
        QVERIFY(lines.last().contains(dir.filePath(QStringLiteral("cut.jpg"))));
        QVERIFY(lines.last().contains(QStringLiteral("does not end inside the APP1 segment")));

        // A file that simply has no thumbnail is no fault.
        QVERIFY(ImagingTest::Picture(8, 8, Qt::blue).save(dir.filePath(QStringLiteral("plain.jpg")), "JPG"));
        // A file saved by QImage carries no EXIF thumbnail, so the status is -1 again but no line
        // is added.
        record.reset(CMImageIO::ReadExifThumbnail(dir.path(), QStringLiteral("plain.jpg")));
        QCOMPARE(record->GetDataStatus(), -1);
        QCOMPARE(LogLines(text).size(), before + 1);
    }
};

KX_TEST_GUI_MAIN(TestCMImageData)
#include "tst_CMImageData.moc"
