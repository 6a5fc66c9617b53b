/*
 * GetInstance must give one non-null object on every call, and RegisterMedia must return for an
 * empty path, a missing file and a repeat of it.
 */
#include "core/CMLog.h"
#include "core/CMMediaRegister.h"
#include "testsupport/KxTestMain.h"

// The media hook, which does nothing here.
class TestCMMediaRegister : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { EnsureLogInitialized(); }

    void mediaRegisterDoesNothing()
    {
        CMMediaRegister* hook = CMMediaRegister::GetInstance();
        QVERIFY(hook != nullptr);
        QCOMPARE(CMMediaRegister::GetInstance(), hook);
        // A null QString stands for a call with no path at all.
        hook->RegisterMedia(QString());
        hook->RegisterMedia("/no/such/file.Jpg");
        hook->RegisterMedia("/no/such/file.Jpg");
    }
};

KX_TEST_GUILESS_MAIN(TestCMMediaRegister)
#include "tst_CMMediaRegister.moc"
