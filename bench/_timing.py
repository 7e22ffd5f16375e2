"""Timing helper shared by the benchmarks: the best of several runs."""

import time


def best_of(fn, repeat=7, warmup=True):
    """Smallest wall time of `repeat` calls of fn, after one warm-up call."""
    if warmup:
        fn()
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def per_call(step, xs):
    """A loop calling step(x) for every x of xs, for timing one call."""

    def loop():
        for x in xs:
            step(x)

    return loop


def walk_prices(rows, seed=5):
    """(open, close) of a geometric random walk of `rows` bars."""
    import numpy as np

    rng = np.random.default_rng(seed)
    c = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.01, rows)))
    return rng, c * (1 + rng.normal(0, 0.003, rows)), c


def with_null_holes(df, every, columns):
    """`df` with every `every`-th row of `columns` null (none when 0)."""
    import polars as pl

    if not every:
        return df
    hole = pl.int_range(pl.len()) % every == 3
    return df.with_columns(pl.when(hole).then(None).otherwise(pl.col(k)).alias(k) for k in columns)


def compare_plugins(make_frame, baselines, cases, rows):
    """Each case's plugin against its Polars baseline, without and with 10%
    nulls; cases are (plugin, baseline key, input columns, keywords)."""
    from norvalis.plugins import plugin

    width = max(len(c[0]) for c in cases)
    against_width = max(len(k) for k in baselines)
    print(f"rows={rows}")
    for label, df in (("no nulls", make_frame(rows)), ("10% nulls", make_frame(rows, 10))):
        print(f"  {label}")
        timed = {k: best_of(lambda e=e: df.select(e), repeat=5) for k, e in baselines.items()}
        for name, against, cols, kwargs in cases:
            t = best_of(lambda: df.select(plugin(name, *cols, **kwargs)), repeat=5)
            print(f"    {name:<{width}} {t * 1e3:8.1f} ms   polars {against:<{against_width}} "
                  f"{timed[against] * 1e3:8.1f} ms   ratio {t / timed[against]:5.2f}")


def walk_bars(n, seed=7):
    """Lists h, l, c, v of `n` bars on a geometric random walk around 100."""
    import math
    import random

    rng = random.Random(seed)
    c, cols = 100.0, {k: [] for k in "hlcv"}
    for _ in range(n):
        c *= math.exp(rng.gauss(0.0, 0.01))
        cols["c"].append(c)
        cols["h"].append(c * (1 + rng.random() * 0.01))
        cols["l"].append(c * (1 - rng.random() * 0.01))
        cols["v"].append(float(rng.randrange(10_000)))
    return cols


def loop_of(width):
    """A loop calling f with each bar of `width` values, one loop per width so
    that the call is all that differs between a class and its baseline."""
    if width == 1:
        return lambda f, bars: [f(a) for a in bars]
    if width == 2:
        return lambda f, bars: [f(a, b) for a, b in bars]
    if width == 3:
        return lambda f, bars: [f(a, b, c) for a, b, c in bars]
    return lambda f, bars: [f(a, b, c, d) for a, b, c, d in bars]


def bar_names(cls):
    """The bar parameters of a norvalis class's next(), from its signature."""
    from norvalis import _norvalis as nv

    return [p.strip() for p in getattr(nv, cls).next.__text_signature__.strip("()").split(",")[1:]]
