#pragma once

#include <QMediaPlayer>

// Which shutter player sounds for a press: the first one, in order, that is
// stopped plays from its start. When all are playing or paused the press is
// silent. Any type with QMediaPlayer's state(), setPosition() and play() will do.
class CMShutterRule
{
public:
    // Yields the index of the player that plays, or -1 for silence.
    template <typename Player>
    static int Play(Player* const* players, int count)
    {
        for (int i = 0; i < count; ++i) {
            Player* player = players[i];
            if (player != nullptr && player->state() == QMediaPlayer::StoppedState) {
                player->setPosition(0);
                player->play();
                return i;
            }
        }
        return -1;
    }
};
