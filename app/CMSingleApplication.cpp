#include "app/CMSingleApplication.h"

const QString CMSingleApplication::INSTANCE_ID = QStringLiteral("KXM9Viewer");

CMSingleApplication::CMSingleApplication(int& argc, char** argv)
    : QApplication(argc, argv)
    , m_Lock(INSTANCE_ID)
{
    m_bRunning = !m_Lock.TryLock();
}

CMSingleApplication::~CMSingleApplication() = default;
