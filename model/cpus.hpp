// How many processors this process may run on.
#pragma once

namespace zel {

// The processors in the process's affinity mask (what `taskset` allows), at least 1; the
// machine's count only when the mask cannot be read.
unsigned usable_cpus();

}  // namespace zel
