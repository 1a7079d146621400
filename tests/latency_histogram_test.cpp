// The load's latency histogram against exact percentiles of known samples: its relative
// error bound, adding two histograms, the extremes, and the plotter's text form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "cases/latency_histogram.h"

namespace vemira {
namespace {

using cases::LatencyHistogram;

// The value of rank ceil-or-round(p% of n) among the sorted samples: how the histogram
// counts its way to a percentile.
std::int64_t ExactPercentile(std::vector<std::int64_t> sorted, double percentile) {
    std::sort(sorted.begin(), sorted.end());
    const auto rank = std::max<std::int64_t>(1, static_cast<std::int64_t>(percentile / 100 * sorted.size() + 0.5));
    return sorted[static_cast<size_t>(rank - 1)];
}

LatencyHistogram HistogramOf(const std::vector<std::int64_t>& samples) {
    LatencyHistogram histogram;
    for (const std::int64_t value : samples) histogram.Record(value);
    return histogram;
}

constexpr double kPercentiles[] = {0, 1, 25, 50, 90, 99, 99.9, 99.99, 100};

// Three significant digits: a bucket is at most 1/1024 of its values wide.
void ExpectWithinBound(const LatencyHistogram& histogram, const std::vector<std::int64_t>& samples) {
    for (const double p : kPercentiles) {
        const std::int64_t exact = ExactPercentile(samples, p);
        const std::int64_t read = histogram.ValueAtPercentile(p);
        EXPECT_GE(read, exact) << "p" << p;  // the bucket's top, never below the sample
        EXPECT_LE(read - exact, exact / 1024) << "p" << p << ": exact " << exact << ", read " << read;
        EXPECT_TRUE(histogram.Equivalent(read, exact)) << "p" << p;
    }
}

TEST(LatencyHistogram, PercentilesOfKnownSamplesStayWithinTheRelativeErrorBound) {
    std::mt19937_64 random(20261216);
    struct Samples {
        const char* name;
        std::vector<std::int64_t> values;
    };
    std::vector<Samples> tables;
    {
        Samples small{"every value below 2048 (exact)", {}};
        for (std::int64_t v = 0; v < 2048; ++v) small.values.push_back(v);
        tables.push_back(small);
    }
    {
        // Log-uniform from 1 µs to 10 s: every bucket magnitude the load meets.
        Samples spread{"log-uniform 1 us to 10 s", {}};
        std::uniform_real_distribution<double> exponent(0, 7);
        for (int i = 0; i < 200000; ++i)
            spread.values.push_back(static_cast<std::int64_t>(std::pow(10.0, exponent(random))));
        tables.push_back(spread);
    }
    {
        // A service's typical shape: most answers near 2 ms, one in a hundred stalled 500 ms.
        Samples stalls{"2 ms with stalls of 500 ms", {}};
        std::normal_distribution<double> around(2000, 300);
        for (int i = 0; i < 50000; ++i)
            stalls.values.push_back(i % 100 == 99 ? 500000 + i : std::max<std::int64_t>(1, std::llround(around(random))));
        tables.push_back(stalls);
    }
    tables.push_back({"one value", {123456789}});
    tables.push_back({"a constant", std::vector<std::int64_t>(1000, 40961)});
    for (const Samples& samples : tables) {
        SCOPED_TRACE(samples.name);
        const LatencyHistogram histogram = HistogramOf(samples.values);
        EXPECT_EQ(histogram.Count(), static_cast<std::int64_t>(samples.values.size()));
        EXPECT_EQ(histogram.Min(), *std::min_element(samples.values.begin(), samples.values.end()));
        EXPECT_EQ(histogram.Max(), *std::max_element(samples.values.begin(), samples.values.end()));
        ExpectWithinBound(histogram, samples.values);
        double sum = 0;
        for (const std::int64_t v : samples.values) sum += static_cast<double>(v);
        const double mean = sum / static_cast<double>(samples.values.size());
        EXPECT_NEAR(histogram.Mean(), mean, mean / 1024 + 1);
    }
}

TEST(LatencyHistogram, TwoAddedUpEqualOneThatSawEverything) {
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::int64_t> fast(100, 5000), slow(100000, 9000000);
    std::vector<std::int64_t> first, second;
    for (int i = 0; i < 30000; ++i) first.push_back(fast(random));
    for (int i = 0; i < 300; ++i) second.push_back(slow(random));
    LatencyHistogram merged = HistogramOf(first);
    merged.Add(HistogramOf(second));
    std::vector<std::int64_t> all = first;
    all.insert(all.end(), second.begin(), second.end());
    const LatencyHistogram whole = HistogramOf(all);
    EXPECT_EQ(merged.Count(), whole.Count());
    EXPECT_EQ(merged.Min(), whole.Min());
    EXPECT_EQ(merged.Max(), whole.Max());
    for (const double p : kPercentiles) EXPECT_EQ(merged.ValueAtPercentile(p), whole.ValueAtPercentile(p)) << p;
    ExpectWithinBound(merged, all);
    EXPECT_EQ(merged.PercentileDistribution(1000), whole.PercentileDistribution(1000));

    // Adding an empty one changes nothing; adding to an empty one copies.
    LatencyHistogram empty;
    merged.Add(empty);
    EXPECT_EQ(merged.Count(), whole.Count());
    empty.Add(whole);
    EXPECT_EQ(empty.Min(), whole.Min());
    EXPECT_EQ(empty.ValueAtPercentile(99), whole.ValueAtPercentile(99));
}

TEST(LatencyHistogram, ExtremeValuesAreCountedWithoutHarm) {
    LatencyHistogram empty;
    EXPECT_EQ(empty.ValueAtPercentile(99), 0);
    EXPECT_EQ(empty.Max(), 0);
    EXPECT_EQ(empty.Mean(), 0);

    LatencyHistogram histogram;
    histogram.Record(-5);  // a clock that went backwards counts as no time
    histogram.Record(0);
    EXPECT_EQ(histogram.Min(), 0);
    EXPECT_EQ(histogram.ValueAtPercentile(100), 0);

    // Beyond the highest trackable value: counted in the top bucket, the maximum kept exact.
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    histogram.Record(huge);
    histogram.Record(LatencyHistogram::kHighestValue);
    EXPECT_EQ(histogram.Count(), 4);
    EXPECT_EQ(histogram.Max(), huge);
    EXPECT_EQ(histogram.ValueAtPercentile(100), huge);
    EXPECT_TRUE(histogram.Equivalent(histogram.ValueAtPercentile(75), LatencyHistogram::kHighestValue));
    EXPECT_EQ(histogram.ValueAtPercentile(50), 0);
}

TEST(LatencyHistogram, PercentileDistributionIsThePlottersTextForm) {
    std::vector<std::int64_t> samples;
    for (std::int64_t v = 1; v <= 10000; ++v) samples.push_back(v * 100);  // 0.1 ms to 1 s
    const std::string text = HistogramOf(samples).PercentileDistribution(1000);
    std::istringstream in(text);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "       Value     Percentile TotalCount 1/(1-Percentile)");
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "");
    double lastValue = -1, lastPercentile = -1;
    long long lastCount = 0;
    int rows = 0;
    std::vector<std::string> footer;
    while (std::getline(in, line)) {
        if (line.starts_with("#[")) {
            footer.push_back(line);
            continue;
        }
        ASSERT_TRUE(footer.empty()) << "a row after the footer: " << line;
        std::istringstream row(line);
        double value = 0, percentile = 0;
        long long count = 0;
        ASSERT_TRUE(row >> value >> percentile >> count) << line;
        EXPECT_GE(value, lastValue) << line;
        EXPECT_GE(percentile, lastPercentile) << line;
        EXPECT_GE(count, lastCount) << line;
        // The value at a percentile holds at least that share of the samples.
        EXPECT_GE(static_cast<double>(count), percentile * 10000 - 1e-6) << line;
        if (percentile < 1) {
            double inverse = 0;
            ASSERT_TRUE(row >> inverse) << line;
            EXPECT_NEAR(inverse, 1 / (1 - percentile), 0.01) << line;
        }
        lastValue = value;
        lastPercentile = percentile;
        lastCount = count;
        ++rows;
    }
    EXPECT_GT(rows, 50);
    EXPECT_EQ(lastPercentile, 1.0);
    EXPECT_EQ(lastCount, 10000);
    EXPECT_DOUBLE_EQ(lastValue, 1000.0);  // the exact maximum, in milliseconds
    ASSERT_EQ(footer.size(), 3u);
    EXPECT_TRUE(footer[0].starts_with("#[Mean    =      500.0")) << footer[0];
    EXPECT_EQ(footer[1], "#[Max     =     1000.000, Total count    =        10000]");
    EXPECT_EQ(footer[2], "#[Buckets =           22, SubBuckets     =         2048]");
}

}  // namespace
}  // namespace vemira
