#pragma once

#include <cstddef>

class QByteArray;
class QString;

// Memory that holds a password. Once the process holds one it is made
// non-dumpable, as ssh-agent and gpg-agent are: a crash leaves no core file
// with the password in it, and no other process of the user can attach to
// it or read its memory. (LeakSanitizer's check at exit makes the process
// dumpable again for the time it takes.)
class CMSecretMemory
{
public:
    // The process holds a password from now on. Called more than once,
    // the first call does it.
    static void Hold();
    // Overwrites the bytes of a buffer no one else shares, then empties it;
    // a buffer shared with another holder is only let go (its bytes are
    // still theirs).
    static void Wipe(QByteArray* bytes);
    static void Wipe(QString* text);

    // For tests: called with the bytes of each buffer about to be
    // overwritten; null stops it. Any thread calls it.
    using WipeWatch = void (*)(const char* data, std::size_t size);
    static void SetWipeWatch(WipeWatch watch);
    // For tests: the next Hold acts again, as the process's first does.
    static void ForgetHeld();
};
