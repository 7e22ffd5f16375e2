#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "core/indicators/adaptive_averages.hpp"
#include "core/indicators/correlation_cycles.hpp"
#include "core/indicators/cycle_analytics.hpp"
#include "core/indicators/features/extractors.hpp"
#include "core/indicators/griffiths.hpp"
#include "core/indicators/volume_profile.hpp"
#include "core/interrupt.hpp"

namespace ni = norvalis::indicators;
namespace interrupt = norvalis::interrupt;

namespace {

int asked = 0;
bool stop_now() {
  ++asked;
  return true;
}

// Runs `call` with a check that stops at the first chance, the allowance
// already spent, for an object that outlives the call (as a Python
// streaming class does). True when the call was stopped.
template <class F>
bool stopped(F&& call) {
  interrupt::Scope scope(&stop_now, false);
  interrupt::t_budget.left = 0;
  try {
    call();
  } catch (const interrupt::Interrupted&) {
    return true;
  }
  return false;
}

double wave(std::uint64_t i) { return 100.0 + 5.0 * std::sin(static_cast<double>(i) / 7.0) + (i % 11) * 0.1; }

// Warms `obj` and a twin up alike, stops `stops` calls of `obj` in a row
// (all with the same input), and expects that call and the following ones
// to give what the twin gives: the stopped calls left nothing behind.
template <class T, class Feed>
void expect_kept(T obj, std::uint64_t warm_up, Feed feed, int stops = 1) {
  T twin = obj;
  for (std::uint64_t i = 0; i < warm_up; ++i) {
    feed(obj, i);
    feed(twin, i);
  }
  for (int s = 0; s < stops; ++s) EXPECT_TRUE(stopped([&] { feed(obj, warm_up); })) << "stop " << s;
  for (std::uint64_t i = warm_up; i < warm_up + 3; ++i) EXPECT_EQ(feed(obj, i), feed(twin, i)) << "call " << i;
}

auto one = [](auto& o, std::uint64_t i) { return o.next(wave(i)); };

}  // namespace

TEST(Interrupt, StoppedCallsLeaveTheObjectAsItWas) {
  // Long calls on a copy (the forecast, the autocorrelation over its lags)
  // and calls stopped before they change anything.
  {
    SCOPED_TRACE("GriffithsPredictor");
    expect_kept(ni::griffiths_predictor::GriffithsPredictor(10, 40, 50, 1000), 49, one);
  }
  {
    SCOPED_TRACE("EhlersAutocorrelation");
    expect_kept(ni::ehlers_autocorrelation::EhlersAutocorrelation(64, 64), 10, one);
  }
  {
    SCOPED_TRACE("GriffithsSpectrum");
    expect_kept(ni::griffiths_spectrum::GriffithsSpectrum(8, 71, 64), 70, one);
  }
  {
    SCOPED_TRACE("GriffithsDominantCycle");
    expect_kept(ni::griffiths_dominant_cycle::GriffithsDominantCycle(8, 71, 64), 70, one);
  }
  {
    SCOPED_TRACE("GriffithsDominantCycleFeatureExtractor");
    expect_kept(ni::features::griffiths_dominant_cycle::GriffithsDominantCycleFeatureExtractor(8, 71, 64), 70, one);
  }
  {
    SCOPED_TRACE("CycleTrendAnalytics");
    expect_kept(ni::cycle_trend_analytics::CycleTrendAnalytics(1, 5000), 20, one);
  }
  {
    SCOPED_TRACE("VolumeProfile");
    expect_kept(ni::volume_profile::VolumeProfile(10, 5000), 20,
                [](auto& o, std::uint64_t i) { return o.next(wave(i), 1.0 + i % 3); });
  }
  {
    SCOPED_TRACE("DSMA");
    expect_kept(ni::dsma::DSMA(5000), 20, one);
  }
}

TEST(Interrupt, StoppedCallsAreUndoneWhereverTheWindowStands) {
  // The undo puts back what the call changed (the window's newest value
  // and, once it is full, its oldest; the filters; the coefficients): at
  // the first full window, after it has turned over many times, twice in a
  // row, and with no window at all.
  struct Case {
    std::uint64_t length, warm_up;
    int stops;
  };
  for (const Case& c : {Case{50, 49, 1}, Case{50, 500, 1}, Case{50, 500, 2}, Case{1, 30, 1}, Case{0, 10, 2}}) {
    SCOPED_TRACE(testing::Message() << "GriffithsPredictor length " << c.length << " after " << c.warm_up);
    expect_kept(ni::griffiths_predictor::GriffithsPredictor(10, 40, c.length, 1000), c.warm_up, one, c.stops);
  }
  // The autocorrelation's window starts full of zeros: every call turns it.
  for (const Case& c : {Case{64, 0, 1}, Case{64, 300, 2}, Case{0, 5, 1}}) {
    SCOPED_TRACE(testing::Message() << "EhlersAutocorrelation length " << c.length << " after " << c.warm_up);
    expect_kept(ni::ehlers_autocorrelation::EhlersAutocorrelation(c.length, 5000), c.warm_up, one, c.stops);
  }
}

TEST(Interrupt, WithoutACheckLoopsNeverStopOrAsk) {
  // Plugins and C++ callers install no check: even with the allowance spent,
  // a long call runs through and nobody is asked.
  asked = 0;
  ni::griffiths_predictor::GriffithsPredictor p(10, 40, 50, 100000), twin = p;
  interrupt::t_budget.left = 0;
  for (std::uint64_t i = 0; i < 60; ++i) EXPECT_EQ(p.next(wave(i)), twin.next(wave(i)));
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(interrupt::t_budget.check, nullptr);
}

TEST(Interrupt, ScopesNest) {
  auto never = [] { return false; };
  {
    interrupt::Scope outer(never, true);
    {
      interrupt::Scope inner(&stop_now, false);
      EXPECT_EQ(interrupt::t_budget.check, &stop_now);
    }
    EXPECT_EQ(interrupt::t_budget.check, +never);
    EXPECT_TRUE(interrupt::t_budget.disposable);
  }
  EXPECT_EQ(interrupt::t_budget.check, nullptr);
}
