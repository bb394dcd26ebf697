// Shared by the lock modules only.
#pragma once

namespace vxlib {

// Sleeps `hundredths` hundredths of a second, resuming after signals.
void SleepHundredths(int hundredths);

}  // namespace vxlib
