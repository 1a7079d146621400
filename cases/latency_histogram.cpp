/*
 * Counts each latency in a slot of one fixed array and draws the mean, the deviation and the
 * percentiles from those counts. IndexOf maps a value to its slot, and LowestInBucketOf and
 * HighestInBucketOf map the slot back to its range, so the three share one layout and must change
 * together. Record and Add keep total_, min_ and max_ in step with the counts; a total_ of 0 marks
 * an empty histogram.
 */
#include "cases/latency_histogram.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vemira::cases {
namespace {

// Three significant digits need 2,000 distinct steps between a power of two and the next:
// 2,048 sub-buckets, of which a bucket's upper half is new (the lower half repeats the
// bucket below at half the resolution).
constexpr int kHalfMagnitude = 10;
constexpr std::int64_t kHalfCount = std::int64_t{1} << kHalfMagnitude;
// OR-ed into a value before its leading zeros are counted, this puts everything below 2,048 in
// bucket 0 and keeps zero, whose result is undefined, from the builtin.
constexpr std::int64_t kSubBucketMask = 2 * kHalfCount - 1;
// 64 bits less the sub-bucket's own bits: a value's bucket from its leading zeros.
constexpr int kLeadingZeroBase = 64 - kHalfMagnitude - 1;

// Doubles 2,048 until it passes kHighestValue: 21 doublings, so 22 buckets.
constexpr int BucketsNeeded() {
    int buckets = 1;
    for (std::int64_t untrackable = 2 * kHalfCount; untrackable <= LatencyHistogram::kHighestValue; untrackable <<= 1)
        ++buckets;
    return buckets;
}
// One half more than there are buckets, as bucket 0 uses both its halves: 23 * 1,024 = 23,552
// slots.
constexpr std::size_t kCountsLength = static_cast<std::size_t>(BucketsNeeded() + 1) * kHalfCount;

}  // namespace

LatencyHistogram::LatencyHistogram() : counts_(kCountsLength, 0) {}

// For 5,000 the leading zeros are 51, so the bucket is 53 - 51 = 2, the sub-bucket 5,000 >> 2 =
// 1,250 and the index 3 * 1,024 + 1,250 - 1,024 = 3,298. Below 2,048 the index is the value
// itself. Callers must first clamp the value to 0 to kHighestValue.
std::size_t LatencyHistogram::IndexOf(std::int64_t value) {
    const int bucket = kLeadingZeroBase - __builtin_clzll(static_cast<std::uint64_t>(value | kSubBucketMask));
    const std::int64_t subBucket = value >> bucket;
    return static_cast<std::size_t>((std::int64_t{bucket + 1} << kHalfMagnitude) + subBucket - kHalfCount);
}

// Undoes IndexOf: 3,298 gives bucket 2 and sub-bucket 226 + 1,024 = 1,250, and 1,250 << 2 is
// 5,000.
std::int64_t LatencyHistogram::LowestInBucketOf(std::size_t index) {
    std::int64_t bucket = static_cast<std::int64_t>(index >> kHalfMagnitude) - 1;
    std::int64_t subBucket = static_cast<std::int64_t>(index & (kHalfCount - 1)) + kHalfCount;
    // Bucket 0's lower half comes out as bucket -1, which cannot be a shift.
    if (bucket < 0) {
        subBucket -= kHalfCount;
        bucket = 0;
    }
    return subBucket << bucket;
}

// A slot spans 2^bucket values: 3,298 covers 5,000 to 5,003.
std::int64_t LatencyHistogram::HighestInBucketOf(std::size_t index) {
    const std::int64_t bucket = std::max<std::int64_t>(0, static_cast<std::int64_t>(index >> kHalfMagnitude) - 1);
    return LowestInBucketOf(index) + (std::int64_t{1} << bucket) - 1;
}

void LatencyHistogram::Record(std::int64_t value) {
    value = std::max<std::int64_t>(value, 0);
    // Both extremes take the value before it is capped for its slot. The first value sets them
    // outright, as their initial 0 was never measured.
    if (total_ == 0 || value < min_) min_ = value;
    if (total_ == 0 || value > max_) max_ = value;
    ++counts_[IndexOf(std::min(value, kHighestValue))];
    ++total_;
}

void LatencyHistogram::Add(const LatencyHistogram& other) {
    if (other.total_ == 0) return;
    for (std::size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
    // These two lines ask whether this histogram was empty, so total_ may grow only after them.
    min_ = total_ ? std::min(min_, other.min_) : other.min_;
    max_ = total_ ? std::max(max_, other.max_) : other.max_;
    total_ += other.total_;
}

void LatencyHistogram::Clear() {
    std::fill(counts_.begin(), counts_.end(), 0);
    total_ = min_ = max_ = 0;
}

// Each bucket's values stand at its middle, as HdrHistogram counts its mean.
double LatencyHistogram::Mean() const {
    if (total_ == 0) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < counts_.size(); ++i)
        if (counts_[i]) sum += counts_[i] * (LowestInBucketOf(i) + HighestInBucketOf(i)) / 2.0;
    return sum / total_;
}

double LatencyHistogram::StandardDeviation() const {
    if (total_ == 0) return 0;
    const double mean = Mean();
    double squares = 0;
    for (std::size_t i = 0; i < counts_.size(); ++i) {
        if (!counts_[i]) continue;
        const double deviation = (LowestInBucketOf(i) + HighestInBucketOf(i)) / 2.0 - mean;
        squares += counts_[i] * deviation * deviation;
    }
    return std::sqrt(squares / total_);
}

std::int64_t LatencyHistogram::ValueAtPercentile(double percentile) const {
    if (total_ == 0) return 0;
    if (percentile >= 100) return max_;
    // The rank is rounded to the nearest: of 10 values the 99th percentile wants 9.9 + 0.5, cut to
    // 10. At least 1, or percentile 0 would stop at slot 0 even when that is empty.
    const std::int64_t wanted =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(std::max(0.0, percentile) / 100 * total_ + 0.5));
    std::int64_t seen = 0;
    for (std::size_t i = 0; i < counts_.size(); ++i) {
        seen += counts_[i];
        // Never above what was seen: the bucket's top may lie beyond the largest value.
        if (seen >= wanted) return std::min(HighestInBucketOf(i), max_);
    }
    return max_;
}

bool LatencyHistogram::Equivalent(std::int64_t a, std::int64_t b) const {
    return IndexOf(std::clamp<std::int64_t>(a, 0, kHighestValue)) == IndexOf(std::clamp<std::int64_t>(b, 0, kHighestValue));
}

// The layout of HdrHistogram's outputPercentileDistribution: levels that halve the distance
// to 100% in five steps each, then one line at 100%, then the summary lines.
std::string LatencyHistogram::PercentileDistribution(double unitsPerValue) const {
    constexpr int kTicksPerHalfDistance = 5;
    std::string out;
    char line[160];
    std::snprintf(line, sizeof line, "%12s %14s %10s %14s\n\n", "Value", "Percentile", "TotalCount", "1/(1-Percentile)");
    out += line;
    const auto emit = [&](std::int64_t value, double level, std::int64_t cumulative) {
        const double fraction = level / 100;
        if (fraction < 1)
            std::snprintf(line, sizeof line, "%12.3f %2.12f %10lld %14.2f\n", value / unitsPerValue, fraction,
                          static_cast<long long>(cumulative), 1 / (1 - fraction));
        else
            std::snprintf(line, sizeof line, "%12.3f %2.12f %10lld\n", value / unitsPerValue, fraction,
                          static_cast<long long>(cumulative));
        out += line;
    };
    double level = 0;
    std::int64_t cumulative = 0;
    for (std::size_t i = 0; i < counts_.size() && total_ > 0; ++i) {
        if (!counts_[i]) continue;
        cumulative += counts_[i];
        const std::int64_t value = std::min(HighestInBucketOf(i), max_);
        // One slot can satisfy several levels: a first slot holding 1 of 4 values stands at 25%
        // and prints the levels 0, 10 and 20.
        while (100.0 * cumulative / total_ >= level) {
            emit(value, level, cumulative);
            // Steps are 10 points up to 50%, 5 up to 75%, then 2.5, so the level creeps towards
            // 100 and the loop needs its break once everything is counted.
            const double halvings = std::floor(std::log2(100 / (100 - level)));
            level += 100 / (kTicksPerHalfDistance * std::pow(2, halvings + 1));
            if (cumulative == total_) break;  // the rest is the line at 100%
        }
        if (cumulative == total_) {
            emit(max_, 100, cumulative);
            break;
        }
    }
    std::snprintf(line, sizeof line, "#[Mean    = %12.3f, StdDeviation   = %12.3f]\n", Mean() / unitsPerValue,
                  StandardDeviation() / unitsPerValue);
    out += line;
    std::snprintf(line, sizeof line, "#[Max     = %12.3f, Total count    = %12lld]\n", Max() / unitsPerValue,
                  static_cast<long long>(total_));
    out += line;
    std::snprintf(line, sizeof line, "#[Buckets = %12d, SubBuckets     = %12lld]\n", BucketsNeeded(),
                  static_cast<long long>(2 * kHalfCount));
    out += line;
    return out;
}

}  // namespace vemira::cases
