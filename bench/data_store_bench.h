// The data store benchmarks, registered from `main` because the 1 GiB case is run only
// when asked for.
#pragma once

namespace zarvo::bench {

// Registers the 1 MiB and 64 MiB cases, and the 1 GiB case too when `large`.
void registerDataStoreBenchmarks(bool large);

}  // namespace zarvo::bench
