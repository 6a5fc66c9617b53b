/*
 * Collects the numbers of one name series from a folder listing and picks the number a new file
 * takes. Begin resets the state, Add is fed each listed name, and End sorts the numbers and drops
 * repeats. Holds, FirstFree, Insert and Choose all rely on that sorted order, so End must run
 * before them. Add also tracks the highest number already used under the next letters, which
 * Choose uses once the current letters are full.
 */
#include "core/CMNameSeries.h"

#include <algorithm>

namespace
{
// Folds only ASCII a to z; every other byte passes through unchanged.
char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// Compares the first upper.size() bytes of text, so the caller must make sure text is at least
// that long.
bool SameIgnoringCase(const char* text, const QByteArray& upper)
{
    for (int i = 0; i < upper.size(); ++i) {
        if (Upper(text[i]) != upper.at(i)) {
            return false;
        }
    }
    return true;
}
}

void CMNameSeries::Begin(const QByteArray& identifier, const QByteArray& letters, const QByteArray& nextLetters)
{
    m_Identifier = identifier.toUpper();
    m_Letters = letters.toUpper();
    m_NextLetters = nextLetters.toUpper();
    m_Numbers.clear();
    m_iNextHighest = -1;
}

qint64 CMNameSeries::NumberOf(const char* name, size_t length, const QByteArray& letters) const
{
    // Example: identifier "IMG" and letters "AA" put the digits at 5 to 12 and the point at 13,
    // and the length must be at least 15. So "imgaa00000042.jpg" gives 42. The length test runs
    // first, so the prefix comparisons never read past the name.
    const size_t start = size_t(m_Identifier.size() + letters.size());
    const size_t digitsEnd = start + size_t(DIGITS);
    // At least one character of extension after the point.
    if (length < digitsEnd + 2 || name[digitsEnd] != '.' || !SameIgnoringCase(name, m_Identifier) ||
        !SameIgnoringCase(name + m_Identifier.size(), letters)) {
        return -1;
    }
    qint64 value = 0;
    for (size_t at = start; at < digitsEnd; ++at) {
        if (name[at] < '0' || name[at] > '9') {
            return -1;
        }
        // Eight digits give at most 99999999, which is NUMBER_MAX and fits in a qint32.
        value = value * 10 + (name[at] - '0');
    }
    return value;
}

void CMNameSeries::Add(const char* name, size_t length)
{
    const qint64 number = NumberOf(name, length, m_Letters);
    if (number >= 0) {
        // The same number can arrive twice, for example with another case or extension; End
        // removes the repeat.
        m_Numbers.push_back(qint32(number));
        return;
    }
    // When the letters do not carry to different ones, the next letters are the same series and
    // are not tracked; m_iNextHighest then stays -1.
    if (m_NextLetters != m_Letters) {
        m_iNextHighest = std::max(m_iNextHighest, NumberOf(name, length, m_NextLetters));
    }
}

void CMNameSeries::End()
{
    std::sort(m_Numbers.begin(), m_Numbers.end());
    // After this the vector is sorted with no repeats, which the binary searches and FirstFree
    // depend on.
    m_Numbers.erase(std::unique(m_Numbers.begin(), m_Numbers.end()), m_Numbers.end());
}

void CMNameSeries::Insert(qint64 number)
{
    if (number < 0 || number > NUMBER_MAX) {
        return;
    }
    // Inserts in place so the vector stays sorted and free of repeats.
    const auto at = std::lower_bound(m_Numbers.begin(), m_Numbers.end(), qint32(number));
    if (at == m_Numbers.end() || *at != number) {
        m_Numbers.insert(at, qint32(number));
    }
}

bool CMNameSeries::Holds(qint64 number) const
{
    return number >= 0 && number <= NUMBER_MAX &&
           std::binary_search(m_Numbers.begin(), m_Numbers.end(), qint32(number));
}

qint64 CMNameSeries::FirstFree() const
{
    // The first place where the sorted numbers stop running 0, 1, 2, ...
    qint64 expected = 0;
    // Example: {0, 1, 3} gives 2, and {0, 1, 2} gives 3.
    for (const qint32 number : m_Numbers) {
        if (number != expected) {
            return expected;
        }
        ++expected;
    }
    // Only when every number from 0 to NUMBER_MAX is held does expected pass NUMBER_MAX, giving
    // -1.
    return expected <= NUMBER_MAX ? expected : -1;
}

QByteArray CMNameSeries::Carried(const QByteArray& letters)
{
    QByteArray carried = letters;
    for (int i = carried.size() - 1; i >= 0; --i) {
        // Anything but a capital letter overflows, as in the counter.
        const quint8 value = quint8(quint8(carried.at(i)) - 'A' + 1);
        if (value <= 25) {
            carried[i] = char('A' + value);
            break;
        }
        carried[i] = 'A';
    }
    return carried;
}

CMNameSeries::Pick CMNameSeries::Choose(qint64 number, bool pastAll) const
{
    Pick pick;
    // Example: with {3, 5} held, 4 is returned as it is. With pastAll set, 4 is not past 5, so the
    // pick moves on to 6.
    if (!Holds(number) && !(pastAll && number <= Highest())) {
        pick.number = number;
        return pick;
    }
    if (Highest() < NUMBER_MAX) {
        pick.number = Highest() + 1;
        return pick;
    }
    // A NextHighest of -1 (no files with the next letters) gives 0.
    if (m_NextLetters != m_Letters && NextHighest() < NUMBER_MAX) {
        pick.nextLetters = true;
        pick.number = NextHighest() + 1;
        return pick;
    }
    // Can be -1 when the series is full.
    pick.number = FirstFree();
    return pick;
}
