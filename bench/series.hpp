#pragma once
// What the benchmarks share: a series of measured values, and their whole-number options.
#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnhold::bench {

struct Series {
    std::vector<double> v;
    double median() const {
        auto s = v;
        std::sort(s.begin(), s.end());
        return s.empty() ? 0 : s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    }
    double min() const { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
    double max() const { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

// "--name N" pairs into the given numbers (each at least 1); false on an unknown name or a name without a value.
inline bool read_int_options(int argc, char** argv, std::initializer_list<std::pair<std::string_view, int*>> options) {
    if (argc % 2 == 0) return false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const auto it = std::find_if(options.begin(), options.end(), [&](const auto& o) { return o.first == name; });
        if (it == options.end()) return false;
        *it->second = std::max(1, std::atoi(argv[i + 1]));
    }
    return true;
}

}  // namespace tarnhold::bench
