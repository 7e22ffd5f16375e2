// The option plugins: Black-Scholes prices, greeks and implied volatility
// per row of four Float64 columns, with the spot (and the option type) given
// once as keyword arguments. A row with a null is null, a row with a NaN is
// NaN (before any guard of the formulas).
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <tuple>

#include "core/options_india/black_scholes.hpp"
#include "py/plugins/plugin.hpp"

namespace norvalis_py::plugins::options_india {

struct SpotKwargs {
  double spot;
  static constexpr std::string_view record_name = "SpotKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("spot", &SpotKwargs::spot)}; }
};

struct SpotCallKwargs {
  double spot;
  bool is_call;
  static constexpr std::string_view record_name = "SpotCallKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("spot", &SpotCallKwargs::spot), kwargs::field("is_call", &SpotCallKwargs::is_call)};
  }
};

namespace {

namespace bs = norvalis::options_india::black_scholes;

// One row of the plugin table: the keyword record is the row's state and
// `Row` maps it and the four column values to the result.
template <class K, double (*Row)(const K&, double, double, double, double)>
struct OptionPlugin {
  using Kwargs = K;
  static constexpr std::size_t inputs = 4;
  static K make(const K& k) { return k; }
  static double row(const K& k, double a, double b, double c, double d) { return Row(k, a, b, c, d); }
};

// The prices take (k, r, t, sigma); the greeks take (k, sigma, r, t).
double call_price(const SpotKwargs& p, double k, double r, double t, double sigma) {
  return bs::bs_call_price(p.spot, k, r, t, sigma);
}
double put_price(const SpotKwargs& p, double k, double r, double t, double sigma) {
  return bs::bs_put_price(p.spot, k, r, t, sigma);
}
double delta(const SpotCallKwargs& p, double k, double sigma, double r, double t) {
  return bs::bs_delta(p.spot, k, r, t, sigma, p.is_call);
}
double gamma(const SpotKwargs& p, double k, double sigma, double r, double t) {
  return bs::bs_gamma(p.spot, k, r, t, sigma);
}
double vega(const SpotKwargs& p, double k, double sigma, double r, double t) {
  return bs::bs_vega(p.spot, k, r, t, sigma);
}
double theta(const SpotCallKwargs& p, double k, double sigma, double r, double t) {
  return bs::bs_theta(p.spot, k, r, t, sigma, p.is_call);
}
double rho(const SpotCallKwargs& p, double k, double sigma, double r, double t) {
  return bs::bs_rho(p.spot, k, r, t, sigma, p.is_call);
}
// Columns (market_price, k, r, t); NaN where no volatility exists.
double implied_vol(const SpotCallKwargs& p, double market_price, double k, double r, double t) {
  return bs::implied_vol(market_price, p.spot, k, r, t, p.is_call).value_or(std::numeric_limits<double>::quiet_NaN());
}

using CallPrice = OptionPlugin<SpotKwargs, &call_price>;
using PutPrice = OptionPlugin<SpotKwargs, &put_price>;
using Delta = OptionPlugin<SpotCallKwargs, &delta>;
using Gamma = OptionPlugin<SpotKwargs, &gamma>;
using Vega = OptionPlugin<SpotKwargs, &vega>;
using Theta = OptionPlugin<SpotCallKwargs, &theta>;
using Rho = OptionPlugin<SpotCallKwargs, &rho>;
// Implied volatility over whole columns: with one chunk per column and no
// nulls the solver takes the rows in blocks (see black_scholes::implied_vols),
// otherwise row by row; the values are the same either way.
struct ImpliedVol {
  using Kwargs = SpotCallKwargs;
  static constexpr std::size_t inputs = 4;
  struct Rows {
    const SpotCallKwargs& k;
    double* out;
    NullMask& mask;
    std::int64_t rows;
    std::int64_t i = 0;
    void null() {
      mask.set_null(i, rows);
      out[i++] = 0.0;
    }
    void nan() { out[i++] = detail::canonical_nan(); }
    void valid(const std::array<double, 4>& x) { out[i++] = implied_vol(k, x[0], x[1], x[2], x[3]); }
  };
  static Column compute(Inputs& in, const SpotCallKwargs& k) {
    std::array<ColumnView<double>, 4> cols;
    for (std::size_t j = 0; j < 4; ++j) cols[j] = in.float64(j);
    const std::int64_t rows = cols[0].length;  // one length for all (Inputs::conform)
    PrimitiveBuilder<double> b(rows);
    bool plain = true;
    for (const auto& c : cols) plain = plain && c.chunks.size() == 1 && c.chunks[0].validity == nullptr;
    if (plain) {
      const double* price = cols[0].chunks[0].values;
      const double* strike = cols[1].chunks[0].values;
      const double* rate = cols[2].chunks[0].values;
      const double* time = cols[3].chunks[0].values;
      double* out = b.data();
      // In blocks that stay in cache between the solve and the NaN rows: a
      // row with a NaN input is NaN before any formula, as in every plugin.
      constexpr std::int64_t kBlock = 1024;
      for (std::int64_t first = 0; first < rows; first += kBlock) {
        const std::int64_t end = rows - first < kBlock ? rows : first + kBlock;
        bs::implied_vols(price + first, k.spot, strike + first, rate + first, time + first, k.is_call, out + first,
                         static_cast<std::size_t>(end - first));
        for (std::int64_t i = first; i < end; ++i) {
          if (price[i] != price[i] || strike[i] != strike[i] || rate[i] != rate[i] || time[i] != time[i]) {
            out[i] = detail::canonical_nan();
          }
        }
      }
    } else {
      Rows visit{k, b.data(), b.mask(), rows};
      detail::walk_rows<4>(cols, rows, visit);
    }
    b.set_len(rows);
    return std::move(b).finish("");
  }
};

}  // namespace
}  // namespace norvalis_py::plugins::options_india

NORVALIS_PLUGIN(options_bs_call_price, norvalis_py::plugins::options_india::CallPrice)
NORVALIS_PLUGIN(options_bs_put_price, norvalis_py::plugins::options_india::PutPrice)
NORVALIS_PLUGIN(options_bs_delta, norvalis_py::plugins::options_india::Delta)
NORVALIS_PLUGIN(options_bs_gamma, norvalis_py::plugins::options_india::Gamma)
NORVALIS_PLUGIN(options_bs_vega, norvalis_py::plugins::options_india::Vega)
NORVALIS_PLUGIN(options_bs_theta, norvalis_py::plugins::options_india::Theta)
NORVALIS_PLUGIN(options_bs_rho, norvalis_py::plugins::options_india::Rho)
NORVALIS_PLUGIN(options_implied_vol, norvalis_py::plugins::options_india::ImpliedVol)
