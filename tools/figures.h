#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Small helpers shared by the tools that time the real program.
namespace figures {

// Programs start in a folder of their own, so their paths must not be relative.
inline std::string absolute(const char* path) { return std::filesystem::absolute(path).string(); }

// The GL driver's thread count for the program: the caller's LP_NUM_THREADS
// if set, else the driver's own default.
inline std::string glThreadsEntry()
{
    const char* threads = std::getenv("LP_NUM_THREADS");
    return std::string("LP_NUM_THREADS=") + (threads != nullptr ? threads : "");
}

inline double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

inline double quantile(std::vector<double> values, double q)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

// One line: label, count, median, 10th and 90th percentile, min, max (ms).
inline void printSummary(const std::string& label, const std::vector<double>& milliseconds)
{
    if (milliseconds.empty()) {
        std::printf("%-40s no samples\n", label.c_str());
        return;
    }
    std::printf("%-40s n=%zu median %.2f ms (p10 %.2f, p90 %.2f, min %.2f, max %.2f)\n", label.c_str(),
                milliseconds.size(), median(milliseconds), quantile(milliseconds, 0.1), quantile(milliseconds, 0.9),
                *std::min_element(milliseconds.begin(), milliseconds.end()),
                *std::max_element(milliseconds.begin(), milliseconds.end()));
}

} // namespace figures
