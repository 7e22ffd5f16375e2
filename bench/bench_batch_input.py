"""What a batch function pays to read its input, by kind of input.

  sma(30, x) on 1M float64 values   vs  arr.tolist() (the list it must return)
  sma(30, x) on 10 and 100 values   per call, list against the array kinds
  sample_cov on a (1000, 500) array vs  np.cov (NumPy's BLAS on one thread)

A ratio below 1 means norvalis is faster. Run with the package importable,
for example
    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_batch_input.py
"""

import argparse
import array
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import polars as pl  # noqa: E402
from _timing import best_of  # noqa: E402

from norvalis import _norvalis as nv  # noqa: E402
from norvalis import _portfolio as pf  # noqa: E402


def kinds(a):
    """The same values as each kind of input."""
    return {
        "list": a.tolist(),
        "ndarray": a,
        "ndarray[::2] (2n)": np.repeat(a, 2)[::2],
        "array('d')": array.array("d", a.tolist()),
        "memoryview": memoryview(a),
        "pl.Series": pl.Series(a),
        "ndarray float32": a.astype(np.float32),
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-n", type=int, default=1_000_000)
    ap.add_argument("-r", type=int, default=7, help="repeats (best is kept)")
    args = ap.parse_args()
    rng = np.random.default_rng(7)
    a = 100.0 + np.cumsum(rng.normal(0.0, 1.0, args.n))

    base = best_of(lambda: a.tolist(), repeat=args.r)
    print(f"sma(30, x) on {args.n} values; baseline arr.tolist() {base * 1e3:.1f} ms")
    print(f"{'input':<20}{'ms':>9}{'ratio':>8}")
    for name, x in kinds(a).items():
        t = best_of(lambda x=x: nv.sma(30, x), repeat=args.r)
        print(f"{name:<20}{t * 1e3:>9.1f}{t / base:>8.2f}")

    print("\nsma(30, x) per call, ns")
    print(f"{'n':>5}" + "".join(f"{k:>14}" for k in ("list", "ndarray", "array('d')", "memoryview")))
    for n in (10, 100):
        small = kinds(a[:n])
        calls = 20_000

        def loop(x):
            def run():
                for _ in range(calls):
                    nv.sma(30, x)
            return run

        times = [best_of(loop(small[k]), repeat=args.r) / calls * 1e9 for k in ("list", "ndarray", "array('d')",
                                                                              "memoryview")]
        print(f"{n:>5}" + "".join(f"{t:>14.0f}" for t in times))

    returns = rng.normal(0.0, 0.01, (1000, 500))
    base = best_of(lambda: np.cov(returns, rowvar=False), repeat=3)
    print(f"\nsample_cov (1000, 500); baseline np.cov {base * 1e3:.1f} ms")
    print(f"{'input':<20}{'ms':>9}{'ratio':>8}")
    for name, x in (("ndarray C", returns), ("ndarray F", np.asfortranarray(returns)),
                    ("list of lists", returns.tolist())):
        t = best_of(lambda x=x: pf.sample_cov(x), repeat=3)
        print(f"{name:<20}{t * 1e3:>9.1f}{t / base:>8.2f}")


if __name__ == "__main__":
    main()
