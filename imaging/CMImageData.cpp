#include "imaging/CMImageData.h"
