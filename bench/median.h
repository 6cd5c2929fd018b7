// The middle of a benchmark's repeated measurements (0 when there are none).
#pragma once

#include <algorithm>
#include <vector>

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
