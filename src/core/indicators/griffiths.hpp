// Griffiths' adaptive predictor of a band-limited, peak-normalised signal,
// and the three indicators on it: the normalised power spectrum over the
// whole periods lower_bound..upper_bound, the forecast bars_fwd steps ahead
// (in units of the normalised signal), and the dominant cycle (the period
// of greatest power, moving at most 2 bars per call).
//
// Front end: a high-pass for upper_bound (0.0 on calls 1 to 3), a super
// smoother for lower_bound (its input on calls 1 to 3), divided by a peak
// that decays by 0.991 per call from 0.1. A high-passed value within the
// prices' resolution (dsp::QuietHighPass) counts as 0.0, so a constant or a
// straight series, decimal or not, which it removes, is not blown up to ±1
// by its own decaying peak. The newest `length` values feed a
// least-mean-squares adaptation of the prediction coefficients (rate
// 1/length) once the window is full.
//
// The cosines and sines of k·2π/P for every coefficient k and period P are
// computed once, when the indicator is built; their table (2·length·band
// values) is refused with std::length_error when its size does not fit.
// A band with upper_bound < lower_bound is empty: the spectrum is an empty
// vector and the dominant cycle keeps its value.
//
// The forecast is the one long call (length x bars_fwd), which Ctrl-C may
// stop from Python: when it may, the predictor's core adapts into a second
// buffer of coefficients, keeping those of the previous call whole (the
// forecast runs in the laid-out window instead of a buffer of its own, so
// the predictor holds no more than before), and a stopped call is undone by
// putting back the few values the push changed and taking that buffer back,
// never by copying the predictor.
#pragma once

#include <cstdint>
#include <vector>

#include "core/indicators/dsp.hpp"
#include "core/indicators/ring_buffer.hpp"
#include "core/interrupt.hpp"

namespace norvalis::indicators {

namespace griffiths {

// What the core is for: the spectrum's tables of cosines and sines, or the
// forecast's second buffer of coefficients (to undo a push).
enum class Use { Spectrum, Forecast };

class GriffithsCore {
 public:
  GriffithsCore(std::uint64_t lower_bound, std::uint64_t upper_bound, std::uint64_t length, Use use);

  // Feeds one input; false while the window is not full yet (nothing
  // adapted), true once the coefficients have adapted to this input. With
  // `undoable` (Use::Forecast only) the coefficients before it stay whole in
  // the second buffer, for rollback(); otherwise they adapt in place.
  bool push(double x, bool undoable = false);

  // What one push changes, and the undo of that push (of an undoable push,
  // whose coefficients before it are the second buffer's). A push leaves
  // the laid-out window as scratch, so it is not part of the state.
  struct Undo {
    utils::RingBuffer<double>::Mark window;
    dsp::QuietHighPass hp;
    dsp::SuperSmootherStep ss;
    double peak;
    std::uint64_t adaptations;
  };
  Undo checkpoint() const noexcept { return {window_.mark(), hp_, ss_, peak_, adaptations_}; }
  void rollback(const Undo& u) noexcept;

  // Power of the model at every period of the band, entry i for the period
  // lower_bound + i: 0.1 / (im² + (1 − re)²) of the coefficients' sums.
  const std::vector<double>& powers();

  std::uint64_t band() const { return band_; }
  std::uint64_t length() const { return length_; }
  std::uint64_t lower_bound() const { return lower_; }
  // XX[0..length]: the window oldest first in XX[1..length], XX[0] = 0.0,
  // as the last push that adapted laid it out. The next push lays it out
  // anew, so until then a caller may use it as scratch.
  const std::vector<double>& laid_out() const { return xx_; }
  std::vector<double>& laid_out() { return xx_; }
  const std::vector<double>& coefficients() const { return coef_; }

 private:
  utils::RingBuffer<double> window_;  // newest first
  std::vector<double> coef_;          // index 0 unused
  std::vector<double> previous_;      // Use::Forecast: coef_ before the last undoable push
  std::uint64_t adaptations_ = 0;     // undoable pushes that adapted so far
  std::vector<double> xx_;
  std::vector<double> cos_, sin_;     // [i·length + (k − 1)]
  std::vector<double> re_, im_, power_;
  std::uint64_t lower_, length_, band_;
  double mu_;
  dsp::QuietHighPass hp_;
  dsp::SuperSmootherStep ss_;
  double peak_ = 0.1;
};

}  // namespace griffiths

namespace griffiths_spectrum {
// upper_bound − lower_bound + 1 values per call, entry i for the period
// lower_bound + i: zeros until the window is full, then the powers divided
// by the largest one (zeros when no power is above 0).
class GriffithsSpectrum {
 public:
  GriffithsSpectrum(std::uint64_t lower_bound, std::uint64_t upper_bound, std::uint64_t length);
  std::vector<double> next(double x);

 private:
  griffiths::GriffithsCore core_;
};
}  // namespace griffiths_spectrum

namespace griffiths_predictor {
// 0.0 until the window is full, and whenever bars_fwd or length is 0.
// bars_fwd above interrupt::kMaxForecastBars is refused
// (interrupt::ParameterTooLarge).
class GriffithsPredictor {
 public:
  static constexpr bool kStoppable = true;
  GriffithsPredictor(std::uint64_t lower_bound, std::uint64_t upper_bound, std::uint64_t length,
                     std::uint64_t bars_fwd);
  double next(double x);

  // A call's undo (interrupt::transact): the core's.
  griffiths::GriffithsCore::Undo checkpoint() const noexcept { return core_.checkpoint(); }
  void rollback(const griffiths::GriffithsCore::Undo& u) noexcept { core_.rollback(u); }

 private:
  double advance(double x, interrupt::Ticker& tick);

  griffiths::GriffithsCore core_;
  std::uint64_t bars_fwd_;
};
}  // namespace griffiths_predictor

namespace griffiths_dominant_cycle {
// (lower_bound + upper_bound)/2 until the window is full; ties keep the
// shorter period.
class GriffithsDominantCycle {
 public:
  GriffithsDominantCycle(std::uint64_t lower_bound, std::uint64_t upper_bound, std::uint64_t length);
  double next(double x);

 private:
  griffiths::GriffithsCore core_;
  double cycle_;
};
}  // namespace griffiths_dominant_cycle

}  // namespace norvalis::indicators
