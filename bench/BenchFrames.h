// A frame device for the self-drawn control benchmarks: text elements and
// metrics from the installed font services, every host operation ignored.
#pragma once

#include "tests/ui/TextFrameDevice.h"

namespace bench {

using TTextFrameDevice = uitest::TTextFrameDevice;

}  // namespace bench
