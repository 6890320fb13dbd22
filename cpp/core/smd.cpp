#include "core/smd.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelqa::core {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kBlock = 256;

// Sums of up to kBlock plain adds flushed into a Neumaier sum (see group_sums.cpp).
class BlockedSum {
public:
    void add(double v) {
        part_ += v;
        if (++rows_ == kBlock) flush();
    }
    double value() {
        flush();
        return sum_.value();
    }

private:
    void flush() {
        sum_.add(part_);
        part_ = 0.0;
        rows_ = 0;
    }
    NeumaierSum sum_;
    double part_ = 0.0;
    std::size_t rows_ = 0;
};

double nan_to_zero(double v) { return std::isnan(v) ? 0.0 : v; }

}  // namespace

double spread(const double* y, std::size_t n, bool skip_nan) {
    BlockedSum sum;
    std::size_t count = 0;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = y[i];
        if (std::isnan(v)) {
            if (skip_nan) continue;
            return kNaN;
        }
        sum.add(v);
        ++count;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    if (count < 2) return kNaN;
    if (lo == hi && std::isfinite(lo)) return 0.0;  // equal values: exactly no spread
    const double m = static_cast<double>(count);
    const double mean = sum.value() / m;
    BlockedSum dev, sq;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = y[i];
        if (std::isnan(v)) continue;
        const double d = v - mean;
        dev.add(d);
        sq.add(d * d);
    }
    // corrected two-pass: the deviations' sum takes out the rounding of the mean
    const double sd = dev.value();
    const double var = (sq.value() - sd * sd / m) / (m - 1.0);
    return std::sqrt(std::max(var, 0.0));
}

SmdSums smd_sums(const double* y, const double* pro, const double* ref, std::size_t n, bool skip_nan) {
    NeumaierSum pw, rw, pyw, ryw;
    for (std::size_t start = 0; start < n; start += kBlock) {
        const std::size_t end = std::min(n, start + kBlock);
        double a[4] = {}, b[4] = {}, c[4] = {}, d[4] = {};
        std::size_t i = start;
        auto row = [&](std::size_t r, std::size_t l) {
            const double wp = pro[r];
            const double wr = ref[r];
            const double yp = y[r] * wp;
            const double yr = y[r] * wr;
            a[l] += wp;
            b[l] += wr;
            c[l] += skip_nan && yp != yp ? 0.0 : yp;
            d[l] += skip_nan && yr != yr ? 0.0 : yr;
        };
        for (; i + 4 <= end; i += 4) {
            for (std::size_t l = 0; l < 4; ++l) row(i + l, l);
        }
        for (; i < end; ++i) row(i, 0);
        pw.add((a[0] + a[1]) + (a[2] + a[3]));
        rw.add((b[0] + b[1]) + (b[2] + b[3]));
        pyw.add((c[0] + c[1]) + (c[2] + c[3]));
        ryw.add((d[0] + d[1]) + (d[2] + d[3]));
    }
    return {pw.value(), rw.value(), pyw.value(), ryw.value()};
}

double smd_whole(const SmdSums& s, double sd) {
    const double pro_mean = s.pro_yw / s.pro_w;
    double ref_mean = s.ref_yw / s.ref_w;
    if (ref_mean == 0.0) ref_mean = 1e-8;
    return (pro_mean - ref_mean) / sd * 100.0;
}

SegmentSpread segment_spread(const double* y, const std::int64_t* codes, std::size_t n, std::size_t k) {
    SegmentSpread out;
    out.rows.assign(k, 0);
    out.spread.assign(k, 0.0);
    std::vector<std::size_t> count(k, 0);
    std::vector<BlockedSum> sum(k);
    std::vector<double> lo(k, std::numeric_limits<double>::infinity());
    std::vector<double> hi(k, -std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < n; ++i) {
        if (codes[i] < 0) continue;
        const auto c = static_cast<std::size_t>(codes[i]);
        ++out.rows[c];
        const double v = y[i];
        if (std::isnan(v)) continue;
        sum[c].add(v);
        ++count[c];
        lo[c] = std::min(lo[c], v);
        hi[c] = std::max(hi[c], v);
    }
    std::vector<double> mean(k, 0.0);
    for (std::size_t c = 0; c < k; ++c) mean[c] = sum[c].value() / static_cast<double>(count[c]);
    std::vector<BlockedSum> dev(k), sq(k);
    for (std::size_t i = 0; i < n; ++i) {
        if (codes[i] < 0) continue;
        const auto c = static_cast<std::size_t>(codes[i]);
        const double v = y[i];
        if (std::isnan(v)) continue;
        const double d = v - mean[c];
        dev[c].add(d);
        sq[c].add(d * d);
    }
    for (std::size_t c = 0; c < k; ++c) {
        // fewer than two values, or equal values: no spread (pandas gives NaN or 0, filled with 0)
        if (count[c] < 2 || (lo[c] == hi[c] && std::isfinite(lo[c]))) continue;
        const double m = static_cast<double>(count[c]);
        const double sd = dev[c].value();
        const double var = (sq[c].value() - sd * sd / m) / (m - 1.0);
        out.spread[c] = nan_to_zero(std::sqrt(std::max(var, 0.0)));
    }
    return out;
}

std::vector<SmdSums> segment_smd_sums(const double* y, const double* pro, const double* ref,
                                      const std::int64_t* codes, std::size_t n, std::size_t k) {
    std::vector<BlockedSum> acc(4 * k);
    for (std::size_t i = 0; i < n; ++i) {
        if (codes[i] < 0) continue;
        const auto c = static_cast<std::size_t>(codes[i]);
        const double wp = pro[i];
        const double wr = ref[i];
        const double a = y[i] * wp;
        const double b = y[i] * wr;
        // groupby sums leave NaN out
        acc[4 * c].add(std::isnan(wp) ? 0.0 : wp);
        acc[4 * c + 1].add(std::isnan(wr) ? 0.0 : wr);
        acc[4 * c + 2].add(std::isnan(a) ? 0.0 : a);
        acc[4 * c + 3].add(std::isnan(b) ? 0.0 : b);
    }
    std::vector<SmdSums> out(k);
    for (std::size_t c = 0; c < k; ++c) {
        // a NaN left in a sum (inf - inf) is filled with 0, like the other missing entries
        out[c] = {nan_to_zero(acc[4 * c].value()), nan_to_zero(acc[4 * c + 1].value()),
                  nan_to_zero(acc[4 * c + 2].value()), nan_to_zero(acc[4 * c + 3].value())};
    }
    return out;
}

MetricValue smd_segment_value(const SmdSums& s, double sd) {
    if (s.pro_w == 0.0 || s.ref_w == 0.0 || sd == 0.0) return {true, 0.0};
    return {false, (s.pro_yw / s.pro_w - s.ref_yw / s.ref_w) / sd * 100.0};
}

}  // namespace zelqa::core
