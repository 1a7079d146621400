// Latencies in log-linear buckets with three significant digits, in the manner of
// HdrHistogram: every value from 1 µs to an hour is kept within 0.1% of itself in a fixed
// array of counts, so a load of any length holds the same memory, two histograms add up
// bucket by bucket, and a percentile is read without keeping the samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vemira::cases {

class LatencyHistogram {
public:
    // Values above this (an hour in microseconds) are counted as this.
    static constexpr std::int64_t kHighestValue = std::int64_t{3600} * 1000 * 1000;

    LatencyHistogram();

    // Counts one value (microseconds); a negative value counts as 0.
    void Record(std::int64_t value);
    // Adds every count of `other`.
    void Add(const LatencyHistogram& other);
    void Clear();

    std::int64_t Count() const { return total_; }
    std::int64_t Min() const { return total_ ? min_ : 0; }
    std::int64_t Max() const { return total_ ? max_ : 0; }  // exact, even beyond kHighestValue
    double Mean() const;
    double StandardDeviation() const;

    // The value at or below which `percentile` percent of the values lie (0 to 100), as
    // the highest value its bucket holds; 0 when nothing was counted. 100 gives Max().
    std::int64_t ValueAtPercentile(double percentile) const;

    // Whether two values fall into one bucket, that is, cannot be told apart.
    bool Equivalent(std::int64_t a, std::int64_t b) const;

    // The full percentile spectrum in the text form of HdrHistogram's percentile
    // distribution (what its plotter reads), values divided by `unitsPerValue`
    // (1000: microseconds printed as milliseconds).
    std::string PercentileDistribution(double unitsPerValue) const;

private:
    static std::size_t IndexOf(std::int64_t value);
    static std::int64_t LowestInBucketOf(std::size_t index);
    static std::int64_t HighestInBucketOf(std::size_t index);

    std::vector<std::int64_t> counts_;
    std::int64_t total_ = 0;
    std::int64_t min_ = 0;
    std::int64_t max_ = 0;
};

}  // namespace vemira::cases
