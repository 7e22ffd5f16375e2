"""Portfolio optimisers on 500 assets x 1,000 returns, beside NumPy doing the
same dense linear algebra in the same process (ratio below 1 means norvalis
is faster). Both sides start from Python lists and return lists.

  min_variance / max_sharpe  vs  singular values + LU solve of the covariance
  hrp (from returns)         vs  np.cov of the returns (HRP's dominant step)

NumPy's BLAS is held to one thread, as norvalis runs on one. Run with the
package importable, for example
    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_portfolio.py
"""

import argparse
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402
from _timing import best_of  # noqa: E402

from norvalis import _portfolio as pf  # noqa: E402


def np_solve(cov_rows, rhs):
    cov = np.array(cov_rows)
    s = np.linalg.svd(cov, compute_uv=False)
    if not s[-1] > 0 or s[0] / s[-1] > 1e12:
        raise ValueError("ill-conditioned")
    x = np.linalg.solve(cov, np.array(rhs))
    return (x / x.sum()).tolist()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--assets", type=int, default=500)
    ap.add_argument("--obs", type=int, default=1000)
    ap.add_argument("-r", type=int, default=5, help="repeats (best is kept)")
    args = ap.parse_args()
    rng = np.random.default_rng(7)
    market = rng.normal(0.0, 0.01, (args.obs, 1))
    returns = market + rng.normal(0.0, 0.012, (args.obs, args.assets)) * rng.uniform(0.5, 2.0, args.assets)
    rows = returns.tolist()
    cov = pf.sample_cov(rows)
    mean = rng.normal(0.05, 0.02, args.assets).tolist()
    ones = [1.0] * args.assets

    cases = [
        ("min_variance", lambda: pf.min_variance(cov), lambda: np_solve(cov, ones)),
        ("max_sharpe", lambda: pf.max_sharpe(mean, cov), lambda: np_solve(cov, mean)),
        ("hrp(returns)", lambda: pf.hrp(rows), lambda: np.cov(np.array(rows), rowvar=False).tolist()),
    ]
    print(f"{args.assets} assets x {args.obs} returns, best of {args.r}")
    print(f"{'case':<14}{'norvalis ms':>13}{'numpy ms':>11}{'ratio':>8}")
    for name, ours, base in cases:
        t_ours = best_of(ours, repeat=args.r) * 1e3
        t_base = best_of(base, repeat=args.r) * 1e3
        print(f"{name:<14}{t_ours:>13.1f}{t_base:>11.1f}{t_ours / t_base:>8.2f}")


if __name__ == "__main__":
    main()
