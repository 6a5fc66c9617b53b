#pragma once

// Where a bilinear scale samples a row of `count` samples: the position is
// held to the first and last sample and split into the left sample and a
// fraction of the next in 1/steps, rounded; a fraction that rounds to a
// whole step moves to the next sample, and the last sample takes none.
class CMSamplePlace
{
public:
    int index = 0;
    int fraction = 0;

    static CMSamplePlace At(double position, int count, int steps);
};
