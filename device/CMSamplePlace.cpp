/*
 * Turns a continuous sample position into the left sample and a rounded fraction of the next, for
 * bilinear sampling.
 */
#include "device/CMSamplePlace.h"

#include <algorithm>
#include <cmath>

CMSamplePlace CMSamplePlace::At(double position, int count, int steps)
{
    const double u = std::clamp(position, 0.0, double(std::max(0, count - 1)));
    CMSamplePlace place;
    place.index = int(u);
    place.fraction = int(std::lround((u - place.index) * steps));
    // Position 2.999 with 256 steps: lround(0.999 × 256 = 255.744) gives 256, so this becomes
    // index 3 with fraction 0.
    if (place.fraction >= steps) {
        ++place.index;
        place.fraction = 0;
    }
    if (place.index >= count - 1) {
        place.index = std::max(0, count - 1);
        place.fraction = 0;
    }
    return place;
}
