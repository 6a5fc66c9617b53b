/*
 * Makes the process non-dumpable once through prctl, and overwrites password buffers before
 * emptying them. A test hook set through SetWipeWatch sees each buffer's bytes just before they
 * are cleared.
 */
#include "core/CMSecretMemory.h"

#include "core/CMLog.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <sys/prctl.h>

namespace
{
std::atomic<bool> s_bHeld{false};
std::atomic<CMSecretMemory::WipeWatch> s_pWatch{nullptr};

// Not optimised away, though the buffer is freed right after.
void Clear(void* data, size_t size)
{
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = 0;
    }
}
}

void CMSecretMemory::Hold()
{
    // exchange returns the previous flag, so only the first caller goes on; a failed prctl still
    // counts as done.
    if (s_bHeld.exchange(true)) {
        return;
    }
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        LogWarn(QStringLiteral("Process left dumpable: %1").arg(QString::fromLocal8Bit(std::strerror(errno))),
                "void CMSecretMemory::Hold()", LOG_INDENT);
        return;
    }
    LogInfo("Process made non-dumpable: it holds a password", "void CMSecretMemory::Hold()", LOG_INDENT);
}

void CMSecretMemory::ForgetHeld()
{
    s_bHeld.store(false);
}

void CMSecretMemory::SetWipeWatch(WipeWatch watch)
{
    s_pWatch.store(watch);
}

void CMSecretMemory::Wipe(QByteArray* bytes)
{
    // A shared buffer is only emptied and its bytes are left to the other holder; zero capacity
    // means there is nothing to overwrite.
    if (bytes->isDetached() && bytes->capacity() > 0) {
        if (const WipeWatch watch = s_pWatch.load()) {
            watch(bytes->constData(), size_t(bytes->size()));
        }
        // The whole capacity is cleared, not just the size, so bytes left past the end by earlier,
        // longer content are cleared too.
        Clear(bytes->data(), size_t(bytes->capacity()));
    }
    bytes->clear();
}

void CMSecretMemory::Wipe(QString* text)
{
    if (text->isDetached() && text->capacity() > 0) {
        if (const WipeWatch watch = s_pWatch.load()) {
            watch(reinterpret_cast<const char*>(text->constData()), size_t(text->size()) * sizeof(QChar));
        }
        Clear(text->data(), size_t(text->capacity()) * sizeof(QChar));
    }
    text->clear();
}
