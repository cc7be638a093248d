// The fuzz targets' one check. A broken invariant aborts, so libFuzzer keeps
// the input as a crash; assert would vanish from an optimised build.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void Require(bool bHolds, const char* pszWhat) {
    if (bHolds) return;
    std::fprintf(stderr, "fuzz: invariant broken: %s\n", pszWhat);
    std::abort();
}
