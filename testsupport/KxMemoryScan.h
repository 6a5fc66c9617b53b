#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// Copies of a secret left in this process's memory: every readable mapping
// is read through /proc/self/mem (freed blocks in the sanitizer's
// quarantine included), so no byte is touched through a pointer. The
// pattern is given XOR-ed with MASK, so that the caller's own copy of it
// is not counted. Mappings above MAX_MAPPING_BYTES (the sanitizers'
// shadow, mostly never touched) are passed by.
namespace KxMemoryScan
{
constexpr char MASK = 0x5A;
constexpr quint64 MAX_MAPPING_BYTES = quint64(1) << 30;

inline QByteArray Masked(const QByteArray& bytes)
{
    QByteArray masked = bytes;
    for (char& c : masked) {
        c = char(c ^ MASK);
    }
    return masked;
}

// The size bytes at address as they are now, also in a block already freed,
// without touching them through a pointer; empty when they cannot be read.
inline QByteArray ReadAt(const void* address, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return QByteArray();
    }
    const ssize_t got = ::pread(fd, bytes.data(), size_t(size), off_t(reinterpret_cast<quintptr>(address)));
    ::close(fd);
    return got == size ? bytes : QByteArray();
}

// How many times the bytes that `masked` stands for lie in memory.
inline int Count(const QByteArray& masked)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (masked.isEmpty() || !maps.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> lines = maps.readAll().split('\n');
    maps.close();
    const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const int size = masked.size();
    const char first = char(masked.at(0) ^ MASK);
    constexpr qint64 CHUNK = 1 << 20;
    // A mapping of its own, left out of the scan: it holds what was read.
    const size_t room = size_t(CHUNK) + size_t(size);
    void* const buffer = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (buffer == MAP_FAILED) {
        ::close(fd);
        return -1;
    }
    // Its own flags keep it apart from the mappings beside it.
    ::madvise(buffer, room, MADV_DONTDUMP);
    const quint64 own = quint64(reinterpret_cast<quintptr>(buffer));
    char* const data = static_cast<char*>(buffer);
    int found = 0;
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2 || !fields.at(1).startsWith('r') || line.contains("[vvar]") ||
            line.contains("[vsyscall]")) {
            continue;
        }
        const QList<QByteArray> range = fields.at(0).split('-');
        bool ok1 = false;
        bool ok2 = false;
        const quint64 begin = range.value(0).toULongLong(&ok1, 16);
        const quint64 end = range.value(1).toULongLong(&ok2, 16);
        if (!ok1 || !ok2 || end <= begin || end - begin > MAX_MAPPING_BYTES || (own >= begin && own < end)) {
            continue;
        }
        // Chunks overlap by the pattern's size less one: none is missed, none counted twice.
        for (quint64 at = begin; at < end; at += quint64(CHUNK)) {
            const qint64 want = qint64(qMin<quint64>(end - at, quint64(CHUNK) + quint64(size) - 1));
            const ssize_t got = ::pread(fd, data, size_t(want), off_t(at));
            if (got < size) {
                continue;
            }
            for (qint64 i = 0; i + size <= got; ++i) {
                if (data[i] != first) {
                    continue;
                }
                int k = 1;
                while (k < size && data[i + k] == char(masked.at(k) ^ MASK)) {
                    ++k;
                }
                if (k == size) {
                    ++found;
                }
            }
        }
    }
    ::munmap(buffer, room);
    ::close(fd);
    return found;
}
} // namespace KxMemoryScan
