#include "core/indicators/incremental/money_flow.hpp"

#include "core/numeric.hpp"

namespace norvalis::indicators::incremental {

namespace {
// A bar's (positive, negative) flow: its money flow on the side its typical
// price moved to from the previous one; none when it did not move (typical
// prices of bars equal in decimal differ only by the rounding of forming
// them) or either is NaN.
std::pair<double, double> split_flow(dsp::BarPrice tp, dsp::BarPrice prev, double flow) {
  const double d = dsp::derived_price_change(tp, prev);
  return {d > 0.0 ? flow : 0.0, d < 0.0 ? flow : 0.0};
}

dsp::BarPrice typical(double high, double low, double close) {
  return dsp::bar_price((close + (low + high)) / 3.0, high, low, close);
}
}  // namespace

double MFI::next(double high, double low, double close, double volume) {
  if (n_ <= 1) return kNaN;
  const dsp::BarPrice tp = typical(high, low, close);
  if (!has_prev_) {
    prev_tp_ = tp;
    has_prev_ = true;
    return kNaN;
  }
  const auto [pos, neg] = split_flow(tp, prev_tp_, tp.value * volume);
  prev_tp_ = tp;
  bool rebuild = false;
  if (flows_.len() == n_) {
    const auto old = *flows_.pop_front();
    pos_sum_ -= old.first;
    neg_sum_ -= old.second;
    rebuild = pos_tally_.leave(old.first);
    rebuild = neg_tally_.leave(old.second) || rebuild;
  }
  flows_.push_back({pos, neg});
  pos_sum_ += pos;
  neg_sum_ += neg;
  pos_tally_.enter(pos);
  neg_tally_.enter(neg);
  if (rebuild) {
    pos_sum_ = neg_sum_ = 0.0;
    for (const auto& f : flows_) {
      pos_sum_ += f.first;
      neg_sum_ += f.second;
    }
  }
  if (pos_tally_.all_zero()) pos_sum_ = 0.0;
  if (neg_tally_.all_zero()) neg_sum_ = 0.0;
  if (count_ < n_) ++count_;
  if (count_ < n_) return kNaN;
  if (!(neg_sum_ > 0.0)) return 100.0;
  return 100.0 - 100.0 / (pos_sum_ / neg_sum_ + 1.0);
}

void MFI::next_many(const double* high, const double* low, const double* close, const double* volume, double* out,
                    std::uint64_t n) {
  bulk_rows(
      n,
      [&] {
        return n_ > 1 && has_prev_ && count_ >= n_ && flows_.len() == n_ && pos_tally_.nonfinite == 0 &&
               neg_tally_.nonfinite == 0;
      },
      [&](std::uint64_t k) { return steady_run(high + k, low + k, close + k, volume + k, out + k, n - k); },
      [&](std::uint64_t k) { out[k] = next(high[k], low[k], close[k], volume[k]); });
}

// The arithmetic of next() for bars with a finite flow in a full window of
// finite flows (no tally's non-finite count moves, no sum is rebuilt).
// Stops before the first bar whose flow is not finite.
std::uint64_t MFI::steady_run(const double* high, const double* low, const double* close, const double* volume,
                              double* out, std::uint64_t n) {
  std::pair<double, double>* slot = flows_.slots();
  const std::uint64_t mask = flows_.mask();
  std::uint64_t t = flows_.tail();
  dsp::BarPrice prev = prev_tp_;
  double pos_sum = pos_sum_, neg_sum = neg_sum_;
  std::uint64_t pos_nz = pos_tally_.nonzero, neg_nz = neg_tally_.nonzero;
  std::uint64_t k = 0;
  for (; k < n; ++k) {
    const dsp::BarPrice tp = typical(high[k], low[k], close[k]);
    const double flow = tp.value * volume[k];
    if (!std::isfinite(flow)) break;
    const auto [pos, neg] = split_flow(tp, prev, flow);
    prev = tp;
    const std::pair<double, double> old = slot[(t - n_) & mask];
    slot[t & mask] = {pos, neg};
    ++t;
    pos_sum = (pos_sum - old.first) + pos;
    neg_sum = (neg_sum - old.second) + neg;
    pos_nz = pos_nz + (pos != 0.0) - (old.first != 0.0);
    neg_nz = neg_nz + (neg != 0.0) - (old.second != 0.0);
    if (pos_nz == 0) pos_sum = 0.0;
    if (neg_nz == 0) neg_sum = 0.0;
    out[k] = !(neg_sum > 0.0) ? 100.0 : 100.0 - 100.0 / (pos_sum / neg_sum + 1.0);
  }
  flows_.rotate(k);
  prev_tp_ = prev;
  pos_sum_ = pos_sum;
  neg_sum_ = neg_sum;
  pos_tally_.nonzero = pos_nz;
  neg_tally_.nonzero = neg_nz;
  return k;
}

BBANDS::BBANDS(std::uint64_t timeperiod, std::uint8_t matype, double nbdevup, double nbdevdn)
    : window_(timeperiod), nbdevup_(nbdevup), nbdevdn_(nbdevdn), matype_(matype), n_(timeperiod) {
  if (matype != 0) stream_.emplace(timeperiod, matype);
}

BandsOut BBANDS::next(double x) {
  double middle, sd;
  if (!stream_) {
    if (!window_.push(x)) return {};
    middle = window_.mean();
    sd = std::sqrt(window_.variance());
  } else {
    if (n_ == 0) return {};
    ++count_;
    window_.push(x);
    middle = stream_->next(x);
    if (count_ < n_) return {};
    if (std::isnan(middle)) return {0.0, kNaN, 0.0};
    // Σ(v − middle)² over the window from the variance's running sums about
    // its shift s: Σ(d − c)² = Σd² − 2c·Σd + n·c², d = v − s, c = middle − s.
    const double c = middle - window_.shift(), nf = static_cast<double>(n_);
    const double ss = (window_.sum_sq_dev() - 2.0 * c * window_.sum_dev()) + nf * (c * c);
    sd = std::sqrt(numeric::fmax_inline(ss / nf, 0.0));
  }
  return {middle + nbdevup_ * sd, middle, middle - nbdevdn_ * sd};
}

}  // namespace norvalis::indicators::incremental
