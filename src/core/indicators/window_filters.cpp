#include "core/indicators/window_filters.hpp"

#include <cmath>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/indicators/dsp.hpp"
#include "core/indicators/windows.hpp"
#include "core/numeric.hpp"

namespace norvalis::indicators {

namespace windowed {

WeightedWindow::WeightedWindow(std::uint64_t size, std::function<std::vector<double>()> make, double tolerance)
    : window_(windows::checked_tables(size, 3)), make_(std::move(make)), size_(size), tolerance_(tolerance) {}

double WeightedWindow::next(double x) {
  window_.push(x);
  if (!window_.full()) return x;
  if (!made_) {
    weights_ = make_();
    sum_ = dsp::sum_in_order(weights_);
    made_ = true;
  }
  if (std::fabs(sum_) <= tolerance_) return x;
  const double* v = window_.data();
  const double* w = weights_.data();
  double s = 0.0;
  for (std::uint64_t k = 0; k < size_; ++k) s += v[k] * w[k];
  return s / sum_;
}

}  // namespace windowed

namespace hann {
HannFilter::HannFilter(std::uint64_t period) : avg_(period, [period] { return dsp::hann_weights(period); }, 0.0) {}
}  // namespace hann

namespace hamming {
namespace {
std::vector<double> hamming_weights(std::uint64_t period, double pedestal) {
  windows::checked_tables(period);
  std::vector<double> w;
  w.reserve(period);
  const double span = 180.0 - 2.0 * pedestal;
  const double m = numeric::fmax_inline(static_cast<double>(period) - 1.0, 1.0);
  for (std::uint64_t i = 0; i < period; ++i) {
    const double deg = pedestal + span * static_cast<double>(i) / m;
    w.push_back(std::sin(deg * dsp::kPi / 180.0));
  }
  return w;
}
}  // namespace
HammingFilter::HammingFilter(std::uint64_t period, double pedestal)
    : avg_(period, [period, pedestal] { return hamming_weights(period, pedestal); }, 1e-10) {}
}  // namespace hamming

namespace triangle {
namespace {
std::vector<double> triangle_weights(std::uint64_t length) {
  windows::checked_tables(length);
  std::vector<double> w;
  w.reserve(length);
  const double half = 0.5 * static_cast<double>(length);
  for (std::uint64_t j = 1; j <= length; ++j) {
    const double jf = static_cast<double>(j);
    w.push_back(jf <= half ? jf : static_cast<double>(length) + 1.0 - jf);
  }
  return w;
}
}  // namespace
TriangleFilter::TriangleFilter(std::uint64_t length) : avg_(length, [length] { return triangle_weights(length); }, 1e-10) {}
}  // namespace triangle

namespace ehlers_filter {

EhlersFilter::EhlersFilter(std::uint64_t length)
    : window_(length),
      weights_(length),
      length_(length),
      active_from_(windows::checked_mul(2, length) - (length ? 1 : 0)) {}

double EhlersFilter::next(double x) {
  const std::uint64_t L = length_;
  if (L == 0) return x;
  window_.push(x);
  if (count_ < active_from_) ++count_;
  const double* v = window_.data();
  if (window_.full()) {
    double w = 0.0;
    for (std::uint64_t j = 1; j < L; ++j) {
      const double d = x - v[j];
      w += d * d;
    }
    weights_.push(w);
  }
  if (count_ < active_from_ || L == 1) return x;
  const double* w = weights_.data();
  double num = 0.0, den = 0.0;
  for (std::uint64_t k = 0; k < L; ++k) {
    num += v[k] * w[k];
    den += w[k];
  }
  return den == 0.0 ? x : num / den;
}

}  // namespace ehlers_filter

namespace noise_elimination {

namespace {
// Σ over the n values v of w: +1 when x is above v, −1 when below, 0 when
// equal or either is NaN. Two lanes at a time where SSE2 is there (always
// on x86-64): each comparison mask is −1 where it holds.
std::int64_t rank_sum(const double* w, std::uint64_t n, double x) {
  std::int64_t total = 0;
  std::uint64_t i = 0;
#if defined(__SSE2__)
  const __m128d xv = _mm_set1_pd(x);
  __m128i acc = _mm_setzero_si128();
  for (; i + 2 <= n; i += 2) {
    const __m128d v = _mm_loadu_pd(w + i);
    const __m128i above = _mm_castpd_si128(_mm_cmpgt_pd(xv, v));
    const __m128i below = _mm_castpd_si128(_mm_cmplt_pd(xv, v));
    acc = _mm_add_epi64(acc, _mm_sub_epi64(below, above));
  }
  alignas(16) std::int64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
  total = lanes[0] + lanes[1];
#endif
  for (; i < n; ++i) total += (x > w[i]) - (x < w[i]);
  return total;
}
}  // namespace

NoiseElimination::NoiseElimination(std::uint64_t period)
    : window_(period),
      period_(period),
      pairs_(static_cast<double>(period) * 0.5 * (static_cast<double>(period) - 1.0)) {}

double NoiseElimination::next(double x) {
  if (period_ != 0) {
    const double* w = window_.data();
    std::uint64_t n = window_.len();
    std::int64_t change = 0;
    if (n == period_) {
      // The oldest leaves: take out its pairs with the newer values.
      // The oldest leaves: each newer v counted rank(v, oldest), which is
      // −rank(oldest, v); take those out.
      const double oldest = w[n - 1];
      --n;
      change += rank_sum(w, n, oldest);
    }
    change += rank_sum(w, n, x);
    score_ += change;
    window_.push(x);
  }
  if (window_.len() < period_) return 0.0;
  return static_cast<double>(score_) / pairs_;
}

}  // namespace noise_elimination

namespace truncated_bandpass {

TruncatedBandpass::TruncatedBandpass(std::uint64_t period, double bandwidth, std::uint64_t length)
    : window_(windows::checked_add(length, 2)), length_(length) {
  const double p = static_cast<double>(period);
  const double l1 = std::cos(360.0 / p * dsp::kDegToRad);
  const double g1 = std::cos(bandwidth * 360.0 / p * dsp::kDegToRad);
  s1_ = 1.0 / g1 - std::sqrt(1.0 / (g1 * g1) - 1.0);
  k_prev_ = (s1_ + 1.0) * l1;
  k_in_ = (1.0 - s1_) * 0.5;
}

double TruncatedBandpass::next(double x) {
  window_.push(x);
  if (length_ == 0 || !window_.full()) return 0.0;
  const double* v = window_.data();
  double t = 0.0, t1 = 0.0, t2 = 0.0;
  for (std::uint64_t k = length_; k-- > 0;) {
    t = k_prev_ * t1 + k_in_ * (v[k] - v[k + 2]) - s1_ * t2;
    t2 = t1;
    t1 = t;
  }
  return t;
}

}  // namespace truncated_bandpass

namespace gaussian {

GaussianFilter::GaussianFilter(std::uint64_t period, std::uint64_t poles)
    : poles_(poles == 0 ? 1 : (poles > 4 ? 4 : poles)) {
  const double n = static_cast<double>(poles_);
  const double beta = (1.0 - std::cos(dsp::kTwoPi / static_cast<double>(period))) / (std::pow(2.0, 1.0 / (2.0 * n)) - 1.0);
  const double a = std::sqrt(beta * beta + 2.0 * beta) - beta;
  const double a2 = a * a;
  const double powers[4] = {a, a2, a * a2, a2 * a2};
  alpha_n_ = powers[poles_ - 1];
  const double b = 1.0 - a;
  const double b2 = b * b, b3 = b * b2, b4 = b2 * b2;
  switch (poles_) {
    case 1:
      k1_ = b;
      break;
    case 2:
      k1_ = 2.0 * b;
      k2_ = b2;
      break;
    case 3:
      k1_ = 3.0 * b;
      k2_ = 3.0 * b2;
      k3_ = b3;
      break;
    default:
      k1_ = 4.0 * b;
      k2_ = 6.0 * b2;
      k3_ = 4.0 * b3;
      k4_ = b4;
      break;
  }
}

double GaussianFilter::next(double x) {
  double y = x;
  if (++count_ > poles_) {
    switch (poles_) {
      case 1:
        y = x * alpha_n_ + k1_ * y_[0];
        break;
      case 2:
        y = x * alpha_n_ + k1_ * y_[0] - k2_ * y_[1];
        break;
      case 3:
        y = x * alpha_n_ + k1_ * y_[0] - k2_ * y_[1] + k3_ * y_[2];
        break;
      default:
        y = x * alpha_n_ + k1_ * y_[0] - k2_ * y_[1] + k3_ * y_[2] - k4_ * y_[3];
        break;
    }
  }
  y_[3] = y_[2];
  y_[2] = y_[1];
  y_[1] = y_[0];
  y_[0] = y;
  return y;
}

}  // namespace gaussian

namespace recursive_median {

namespace {
// One-pole alpha of an angle in degrees: (cos θ + sin θ − 1)/cos θ.
double one_pole_alpha(double degrees) {
  const double t = degrees * dsp::kDegToRad;
  const double c = std::cos(t);
  return (c + std::sin(t) - 1.0) / c;
}

// Median of five. Without NaN, a min/max network (exact for numbers);
// with NaN, an insertion sort that puts NaN after every number (a strict
// total order), whose middle element is taken.
inline double lo(double a, double b) { return b < a ? b : a; }
inline double hi(double a, double b) { return b < a ? a : b; }
double median5(const double* in) {
  const double a = in[0], b = in[1], c = in[2], d = in[3], e = in[4];
  if (a == a && b == b && c == c && d == d && e == e) {
    // Drop the smallest and largest of {min(a,b) vs min(c,d)} and
    // {max(a,b) vs max(c,d)}, then take the median of the three left.
    const double f = hi(lo(a, b), lo(c, d));
    const double g = lo(hi(a, b), hi(c, d));
    return hi(lo(e, f), lo(hi(e, f), g));
  }
  double v[5] = {a, b, c, d, e};
  for (int i = 1; i < 5; ++i) {
    const double key = v[i];
    int j = i;
    // v[j-1] goes after key: it is greater, or NaN while key is a number.
    while (j > 0 && (v[j - 1] > key || (std::isnan(v[j - 1]) && !std::isnan(key)))) {
      v[j] = v[j - 1];
      --j;
    }
    v[j] = key;
  }
  return v[2];
}
}  // namespace

RecursiveMedian::RecursiveMedian(std::uint64_t length)
    : window_(5), alpha_(one_pole_alpha(360.0 / static_cast<double>(length))) {}

double RecursiveMedian::next(double x) {
  window_.push(x);
  if (!window_.full()) {
    prev_ = x;
    return x;
  }
  const double y = median5(window_.data()) * alpha_ + (1.0 - alpha_) * prev_;
  prev_ = y;
  return y;
}

RecursiveMedianOscillator::RecursiveMedianOscillator(std::uint64_t lp_period, std::uint64_t hp_period)
    : median_(lp_period) {
  // 254.51999999999998 is 0.707·360 as a double.
  const double a2 = one_pole_alpha(254.51999999999998 / static_cast<double>(hp_period));
  const double h = 1.0 - a2 / 2.0;
  const double m = 1.0 - a2;
  k_osc1_ = 2.0 * m;
  k_rm_ = h * h;
  k_osc2_ = m * m;
}

double RecursiveMedianOscillator::next(double x) {
  const double rm = median_.next(x);
  return t_.shift(rm, k_osc1_ * t_.y1 + k_rm_ * (t_.x2 + (rm - 2.0 * t_.x1)) - k_osc2_ * t_.y2);
}

}  // namespace recursive_median

}  // namespace norvalis::indicators
