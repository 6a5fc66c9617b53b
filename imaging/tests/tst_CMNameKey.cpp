/*
 * Tests CMNameKey, a byte key built from a QString. Each data row checks the key's exact bytes,
 * that its buffer has no spare capacity, that ToString gives back the same text, that emptiness
 * matches, and that Name drops one leading '?'. Texts that UTF-8 carries exactly become their
 * UTF-8 bytes. Texts it cannot carry (lone or swapped surrogates, or a leading U+0000 or U+FEFF)
 * become the WideForm bytes instead. Other tests put near-identical texts into a QSet to show that
 * no two share a key, and check that OfName adds '?'.
 */
#include "imaging/CMNameKey.h"
#include "testsupport/KxTestMain.h"

#include <QSet>

namespace
{
// The UTF-16 units of text as they lie in memory, after the 0 byte of the
// form UTF-8 cannot carry.
QByteArray WideForm(const QString& text)
{
    // For "\0b" (two units), the result is 1 + 2*2 = 5 bytes: the 0 marker, then each unit's two
    // bytes.
    return QByteArray(1, '\0') +
           QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * int(sizeof(QChar)));
}
}  // namespace

// The 8-bit key: its bytes, its way back to text, and that different texts
// never share a key.
class TestCMNameKey : public QObject
{
    Q_OBJECT

private slots:
    void forms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QString() << QByteArray();
        QTest::newRow("ASCII") << "?IMG_0001.JPG" << QByteArray("?IMG_0001.JPG");
        QTest::newRow("two-byte") << QString::fromUtf8("?\xC3\xA9.jpg") << QByteArray("?\xC3\xA9.jpg");
        QTest::newRow("three-byte") << QString::fromUtf8("?\xE6\xBC\xA2") << QByteArray("?\xE6\xBC\xA2");
        QTest::newRow("surrogate pair") << (QString("?") + QChar(0xD83D) + QChar(0xDCF7))
                                        << QByteArray("?\xF0\x9F\x93\xB7");
        QTest::newRow("U+FEFF after ?") << (QString("?") + QChar(0xFEFF) + "x") << QByteArray("?\xEF\xBB\xBFx");
        // A 0 unit that is not first stays in UTF-8 form; only a leading 0 byte marks the wide
        // form.
        QTest::newRow("U+0000 inside") << (QString("?a") + QChar(0) + "b") << QByteArray("?a\0b", 4);
        const QString nulFirst = QString(QChar(0)) + "b";
        QTest::newRow("U+0000 first") << nulFirst << WideForm(nulFirst);
        const QString nulFirstWide = QString(QChar(0)) + QChar(0xE9);
        QTest::newRow("U+0000 first, then beyond ASCII") << nulFirstWide << WideForm(nulFirstWide);
        const QString highAlone = QString("?a") + QChar(0xD800);
        QTest::newRow("lone high surrogate") << highAlone << WideForm(highAlone);
        const QString lowAlone = QString("?") + QChar(0xDC00) + "b";
        QTest::newRow("lone low surrogate") << lowAlone << WideForm(lowAlone);
        const QString swapped = QString("?") + QChar(0xDCF7) + QChar(0xD83D);
        QTest::newRow("pair in the wrong order") << swapped << WideForm(swapped);
        // Qt reads a leading EF BB BF as a byte order mark and drops it.
        const QString bomFirst = QString(QChar(0xFEFF)) + "x";
        QTest::newRow("U+FEFF first") << bomFirst << WideForm(bomFirst);
    }

    void forms()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        const CMNameKey key(text);
        QCOMPARE(key.Bytes(), bytes);
        // Capacity equal to size shows the key holds no spare buffer room.
        QCOMPARE(key.Bytes().capacity(), key.Bytes().size());
        QCOMPARE(key.ToString(), text);
        QCOMPARE(key.isEmpty(), text.isEmpty());
        // A text without a leading '?' comes back whole from Name.
        QCOMPARE(key.Name(), text.startsWith('?') ? text.mid(1) : text);
        // The key is rebuilt from a fresh copy of the units, so equality rests on contents and not
        // on shared data.
        QVERIFY(key == CMNameKey(QString(text.constData(), text.size())));
    }

    // Texts that a lossy conversion would merge stay apart.
    void differentTextsDifferentKeys()
    {
        // Pairs such as a lone surrogate, U+FFFD and '?' would give equal bytes under a lossy
        // conversion.
        const QList<QString> texts{
            QString("?a") + QChar(0xD800),   QString("?a") + QChar(0xDC00), QString("?a?"),
            QString("?a") + QChar(0xFFFD),   QString("?a"),                 QString("?a") + QChar(0),
            QString(QChar(0)) + "?a",        QString("a"),                  QString::fromUtf8("?\xC3\xA9"),
            QString("?e") + QChar(0x0301),   QString(QChar(0xFEFF)) + "?a", QString("?") + QChar(0xFEFF) + "a",
        };
        QSet<CMNameKey> keys;
        for (const QString& text : texts) {
            const CMNameKey key(text);
            QVERIFY2(!keys.contains(key), qPrintable(text));
            keys.insert(key);
            QCOMPARE(key.ToString(), text);
        }
        // Equal counts confirm that every text added its own set entry.
        QCOMPARE(keys.size(), texts.size());
    }

    void ofName()
    {
        const QString name = QString::fromUtf8("\xE6\xBC\xA2.jpg");
        const CMNameKey key = CMNameKey::OfName(name);
        QCOMPARE(key.Bytes(), QByteArray("?\xE6\xBC\xA2.jpg"));
        QCOMPARE(key.Name(), name);
        // OfName adds '?' even when the name already starts with one, so Name returns the name
        // unchanged.
        QCOMPARE(CMNameKey::OfName(QStringLiteral("?x.jpg")).ToString(), QStringLiteral("??x.jpg"));
        QCOMPARE(CMNameKey::OfName(QStringLiteral("?x.jpg")).Name(), QStringLiteral("?x.jpg"));
    }
};

KX_TEST_MAIN(TestCMNameKey)
#include "tst_CMNameKey.moc"
