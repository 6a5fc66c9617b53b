/*
 * Takes the per-user single-instance lock at start and records whether another instance holds it.
 */
#include "app/CMSingleApplication.h"

const QString CMSingleApplication::INSTANCE_ID = QStringLiteral("KXM9Viewer");

CMSingleApplication::CMSingleApplication(int& argc, char** argv)
    : QApplication(argc, argv)
    , m_Lock(INSTANCE_ID)
{
    // A lock refused for a reason is not counted as another instance running.
    m_bRunning = !m_Lock.TryLock() && m_Lock.RefusalReason().isEmpty();
}

CMSingleApplication::~CMSingleApplication() = default;

bool CMSingleApplication::WaitForLock(int waitMsec)
{
    m_bRunning = !m_Lock.TryLockFor(waitMsec) && m_Lock.RefusalReason().isEmpty();
    return m_Lock.IsLocked();
}
