/*
 * Checks CMRegularFile::Open on files initTestCase makes in a temporary folder: a regular file,
 * links, a FIFO, a folder, a missing name and an empty one. Open must leave the QFile open for
 * reading only when the path leads to a regular file, and otherwise return false with an exact
 * reason.
 */
#include "core/CMRegularFile.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Opening a file for reading only when it is a regular one, without waiting
// on a FIFO.
class TestCMRegularFile : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_Dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_Dir.isValid());
        QFile file(m_Dir.filePath(QStringLiteral("a.jpg")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Ten known bytes let the opened file be checked by size and content: seek(4) then read(3)
        // gives "456".
        QCOMPARE(file.write("0123456789"), qint64(10));
        file.close();
        // A FIFO with no writer: an ordinary open for reading would wait until some process opened
        // it for writing.
        QCOMPARE(::mkfifo(QFile::encodeName(m_Dir.filePath(QStringLiteral("fifo.jpg"))).constData(), 0600), 0);
        QVERIFY(QDir(m_Dir.path()).mkdir(QStringLiteral("folder.jpg")));
        QVERIFY(QFile::link(m_Dir.filePath(QStringLiteral("a.jpg")), m_Dir.filePath(QStringLiteral("link.jpg"))));
        QVERIFY(QFile::link(m_Dir.filePath(QStringLiteral("fifo.jpg")), m_Dir.filePath(QStringLiteral("fifolink.jpg"))));
    }

    void opensOnlyRegularFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("regular file") << "a.jpg" << QString();
        QTest::newRow("link to a regular file") << "link.jpg" << QString();
        QTest::newRow("FIFO without a writer") << "fifo.jpg" << "not a regular file";
        QTest::newRow("link to a FIFO") << "fifolink.jpg" << "not a regular file";
        QTest::newRow("folder") << "folder.jpg" << "not a regular file";
        // For a missing file the reason is the system's error text.
        QTest::newRow("missing") << "gone.jpg" << "No such file or directory";
        QTest::newRow("no name") << "" << "no file name";
    }

    void opensOnlyRegularFiles()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QFile file;
        QString why;
        // An empty row name becomes a null path rather than the folder's own path, so Open sees no
        // file name at all.
        const QString path = name.isEmpty() ? QString() : m_Dir.filePath(name);
        QCOMPARE(CMRegularFile::Open(file, path, &why), reason.isEmpty());
        QCOMPARE(why, reason);
        QCOMPARE(file.isOpen(), reason.isEmpty());
        if (reason.isEmpty()) {
            QVERIFY(!file.isWritable());
            QCOMPARE(file.size(), qint64(10));
            QVERIFY(file.seek(4));
            QCOMPARE(file.read(3), QByteArray("456"));
        }
    }

    void anOpenFileIsNotOpenedAgain()
    {
        QFile file;
        QVERIFY(CMRegularFile::Open(file, m_Dir.filePath(QStringLiteral("a.jpg"))));
        QString why;
        // The second call fails with its own reason and leaves the first open as it was: reading
        // still starts at "01".
        QVERIFY(!CMRegularFile::Open(file, m_Dir.filePath(QStringLiteral("a.jpg")), &why));
        QCOMPARE(why, QStringLiteral("the file object is already open"));
        QCOMPARE(file.read(2), QByteArray("01"));
    }
};

KX_TEST_GUILESS_MAIN(TestCMRegularFile)
#include "tst_CMRegularFile.moc"
