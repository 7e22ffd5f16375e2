"""EM fitting cost per iteration of fit_gaussian_hmm, 2 and 3 states, on
1,000 and 10,000 observations.

Baseline, measured in the same run: NumPy computing the emission table of
the fitted model over the same data (one vectorised pass over T x n, the
cheapest piece of an EM iteration). The table shows the time per iteration
(the whole call, decode and result conversion included, divided by the
iterations run) and its ratio to the baseline. Run with the package
importable, for example
    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_hmm.py
"""

import argparse
import math
import random

import numpy as np
from _timing import best_of

from norvalis import _norvalis as nv


def regime_series(n, seed):
    rng = random.Random(seed)
    sds = (0.5, 1.0, 2.0)
    out, regime = [], 0
    for _ in range(n):
        if rng.random() >= 0.98:
            regime = (regime + 1) % 3
        out.append(rng.gauss(0.0, sds[regime]))
    return out


def numpy_emissions(xs, p):
    x = np.asarray(xs)[:, None]
    mu, sd = np.asarray(p.means), np.asarray(p.stds)
    return np.exp(-((x - mu) ** 2) / (2.0 * sd * sd)) / np.sqrt(2.0 * math.pi * sd * sd)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-r", type=int, default=3, help="repeats (best is kept)")
    args = ap.parse_args()
    print(f"{'case':<22}{'iterations':>11}{'per iter [ms]':>15}{'numpy [ms]':>12}{'ratio':>8}")
    for t_len in (1000, 10000):
        xs = regime_series(t_len, 42)
        for n in (2, 3):
            fit = nv.fit_gaussian_hmm(xs, n, 500, False)
            t_fit = best_of(lambda: nv.fit_gaussian_hmm(xs, n, 500, False), repeat=args.r)
            per_iter = t_fit / fit.iterations
            t_np = best_of(lambda: numpy_emissions(xs, fit.params), repeat=max(args.r, 5))
            name = f"T = {t_len}, {n} states"
            print(f"{name:<22}{fit.iterations:>11}{per_iter * 1e3:>15.3f}{t_np * 1e3:>12.3f}{per_iter / t_np:>8.2f}")


if __name__ == "__main__":
    main()
