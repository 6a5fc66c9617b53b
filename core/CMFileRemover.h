#pragma once

#include "core/CMKeyedText.h"
#include "core/CMThreadOwner.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

// Removes files in a thread of its own, in the order asked, so that a disk
// that stalls holds no caller. A path whose removal is under way is not
// removed twice. The end of each removal comes back as Removed, in the
// remover's own thread.
class CMFileRemover : public QObject
{
    Q_OBJECT
public:
    explicit CMFileRemover(QObject* parent = nullptr);
    // Never waits for the disk: removals already asked for are still done,
    // but no longer reported.
    ~CMFileRemover() override;
    CMFileRemover(const CMFileRemover&) = delete;
    CMFileRemover& operator=(const CMFileRemover&) = delete;

    // Queues the removal of path; false (nothing queued) when the removal of
    // the same path is under way.
    bool Remove(const QString& path);
    bool IsUnderWay(const QString& path) const { return m_UnderWay.contains(path); }
    int UnderWayCount() const { return m_UnderWay.size(); }

    // A seam for tests: called in the removing thread before each removal,
    // with its path; it may hold the removal there.
    using Hook = std::function<void(const QString& path)>;
    static void SetHook(Hook hook);

signals:
    // error: the system's error number when the file was not removed, else 0.
    void Removed(QString path, bool ok, int error);

private:
    struct Shared;
    static void RemoveOne(const std::shared_ptr<Shared>& shared, const QString& path);
    void OnRemoved(const QString& path, int error);

    std::shared_ptr<Shared> m_pShared;
    QSet<CMKeyedText> m_UnderWay;
    CMThreadOwner m_Thread{QStringLiteral("file remover")};
};
