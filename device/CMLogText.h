#pragma once

// The escaping of outside texts for the log lives in core, so that core and
// the EXIF readers use it too.
#include "core/CMLogText.h"
