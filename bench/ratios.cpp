/*
 * Formats benchmark figures for printing and collects per-benchmark timings from Google Benchmark.
 * The text helpers turn two timings into a ratio, a duration into a metric time unit and a byte
 * count into binary units. CollectingReporter sums real time and iterations by function name as
 * each batch of runs is reported, then hands the batch on to the console reporter for printing.
 * seconds() divides those sums to give the mean time per iteration, so it has values only after
 * the benchmarks have reported.
 */
#include "ratios.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace reelwright::bench {

namespace {

std::string factorText(double factor) {
    char text[64];
    // At 9.95 and above, "%.1f" would print "10.0", so whole numbers are used from there on: 9.96
    // prints "10" and 9.94 prints "9.9".
    if (factor >= 9.95) {
        std::snprintf(text, sizeof text, "%.0f", factor);
    } else {
        std::snprintf(text, sizeof text, "%.1f", factor);
    }
    return text;
}

std::string scaled(double value, const char* const units[], int count, double step) {
    int unit = 0;
    // Divides by step until the value is below step or the last unit is reached: 3500000 with step
    // 1024 becomes 3417.97 KB and then 3.34 MB.
    while (unit + 1 < count && std::fabs(value) >= step) {
        value /= step;
        ++unit;
    }
    char text[64];
    // Values of 100 or more in a larger unit can reach 1023, which "%.3g" would write in exponent
    // form, so they are printed without decimals; the first unit is always whole.
    std::snprintf(text, sizeof text, value >= 100 || unit == 0 ? "%.0f %s" : "%.3g %s", value, units[unit]);
    return text;
}

}  // namespace

std::string ratioText(double a, double b) {
    // NaN fails both comparisons, so it lands here along with zero, negative and infinite inputs.
    if (!(a > 0) || !(b > 0) || !std::isfinite(a) || !std::isfinite(b)) return "n/a";
    if (a <= b) return "1 : " + factorText(b / a);
    return factorText(a / b) + " : 1";
}

std::string secondsText(double seconds) {
    if (seconds >= 1) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3g s", seconds);
        return text;
    }
    static const char* const units[] = {"s", "ms", "µs", "ns"};
    int unit = 0;
    // Each step multiplies by 1000 and moves one unit down, stopping at ns: 0.00087 becomes 0.87
    // ms and then 870 µs, and anything under 1 ns stays in ns.
    while (unit + 1 < 4 && seconds < 1) {
        seconds *= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, seconds >= 100 ? "%.0f %s" : "%.3g %s", seconds, units[unit]);
    return text;
}

std::string bytesText(double bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB"};
    return scaled(bytes, units, 4, 1024);
}

// Colour codes are written only when standard output is a terminal.
CollectingReporter::CollectingReporter()
    : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

void CollectingReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const auto& run : runs) {
        // Aggregate rows, errored runs and runs with no iterations are left out of the sums, but
        // the console reporter below still prints them.
        if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations <= 0) continue;
        // Keyed by the function name alone, so repetitions and argument variants of one function
        // add into a single total.
        auto& total = totals_[run.run_name.function_name];
        total.first += run.real_accumulated_time;
        total.second += static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
}

// Returns nullopt for an unknown name or a zero iteration count; for example, 2 s over 4000
// iterations gives 0.0005.
std::optional<double> CollectingReporter::seconds(const std::string& name) const {
    auto it = totals_.find(name);
    if (it == totals_.end() || it->second.second <= 0) return std::nullopt;
    return it->second.first / it->second.second;
}

}  // namespace reelwright::bench
