#pragma once
// Results collected from Google Benchmark and the ratio lines printed from them.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace reelwright::bench {

// "1 : 87" when a is the smaller, "2.6 : 1" when b is; the larger side keeps one decimal below
// 10 and none above.
std::string ratioText(double a, double b);
// 1.5 ms, 870 µs, 2.1 s ...
std::string secondsText(double seconds);
std::string bytesText(double bytes);

// Prints as the console reporter does and keeps the mean real time per iteration of each run.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    CollectingReporter();  // colours only on a terminal

    void ReportRuns(const std::vector<Run>& runs) override;
    std::optional<double> seconds(const std::string& name) const;

private:
    std::map<std::string, std::pair<double, double>> totals_;  // name -> (seconds, iterations)
};

}  // namespace reelwright::bench
