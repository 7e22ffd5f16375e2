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
