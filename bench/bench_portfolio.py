"""Portfolio estimators and optimisers on 500 assets x 1,000 returns, beside
NumPy (and, where installed, scikit-learn and PyPortfolioOpt) doing the same
job in the same process; a ratio below 1 means norvalis is faster. norvalis
returns lists, so each baseline is shown as it comes and, where it returns an
array, with the `.tolist()` that makes its result comparable.

  sample_cov       vs  np.cov(rowvar=False)
  ledoit_wolf_cov  vs  np.cov and sklearn.covariance.LedoitWolf (optional)
  min_variance / max_sharpe, budget only (free bounds)
                   vs  singular values (the condition check) + LU solve
  min_variance / max_sharpe, long only (the default bounds)
                   vs  PyPortfolioOpt's EfficientFrontier (optional)
  risk_parity, hrp vs  the NumPy solve / np.cov, for scale

Inputs are given both as a float64 array and as a list of lists. NumPy's
BLAS is held to one thread, as norvalis runs on one; with `--numpy-threads
default` it keeps its own count (all cores). Each case calls norvalis and
its baseline in turns, so that both meet the same load, and keeps the best
time of each. The two estimators on an array have a target, at most 1.5
times np.cov and LedoitWolf; their rows show it. Run with the package
importable, for example
    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_portfolio.py
(a scratch environment with scikit-learn and PyPortfolioOpt adds their rows).
"""

import argparse
import os
import sys
import time
import warnings

# The BLAS reads its thread count when NumPy loads: the option is read first.
NUMPY_THREADS_DEFAULT = "--numpy-threads=default" in sys.argv or any(
    a == "--numpy-threads" and b == "default" for a, b in zip(sys.argv, sys.argv[1:]))
if not NUMPY_THREADS_DEFAULT:
    for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
        os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402

from norvalis import _portfolio as pf  # noqa: E402


def np_solve(cov, rhs):
    cov = np.asarray(cov, dtype=float)
    s = np.linalg.svd(cov, compute_uv=False)
    if not s[-1] > 0 or s[0] / s[-1] > 1e12:
        raise ValueError("ill-conditioned")
    x = np.linalg.solve(cov, np.asarray(rhs, dtype=float))
    return (x / x.sum()).tolist()


def optional_peers(cov, mean):
    """Rows for the peers that are installed: (case, input, baseline, its function)."""
    rows = []
    try:
        from sklearn.covariance import LedoitWolf

        rows.append(("ledoit_wolf_cov", "arr", "sklearn LedoitWolf", lambda x: LedoitWolf().fit(x).covariance_))
        rows.append(("ledoit_wolf_cov", "arr", "  ... .tolist()", lambda x: LedoitWolf().fit(x).covariance_.tolist()))
    except ImportError:
        pass
    try:
        from pypfopt import EfficientFrontier

        warnings.filterwarnings("ignore")

        def ppo(kind):
            def run(c):
                ef = EfficientFrontier(None if kind == "mv" else np.array(mean), c, weight_bounds=(0, 1))
                return ef.min_volatility() if kind == "mv" else ef.max_sharpe(risk_free_rate=0.0)

            return run

        rows.append(("min_variance long-only", "cov", "PyPortfolioOpt", ppo("mv")))
        rows.append(("max_sharpe long-only", "cov", "PyPortfolioOpt", ppo("ms")))
    except ImportError:
        pass
    return rows


def in_turns(a, b, repeat):
    """Best wall times of a() and b(), called in turns after one warm-up each."""
    a(), b()
    best = [float("inf"), float("inf")]
    for _ in range(repeat):
        for k, f in enumerate((a, b)):
            t0 = time.perf_counter()
            f()
            best[k] = min(best[k], time.perf_counter() - t0)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--assets", type=int, default=500)
    ap.add_argument("--obs", type=int, default=1000)
    ap.add_argument("-r", type=int, default=9, help="repeats (best is kept)")
    ap.add_argument("--numpy-threads", choices=["1", "default"], default="1",
                    help="NumPy's BLAS on one thread (as norvalis) or on its own default")
    args = ap.parse_args()
    rng = np.random.default_rng(7)
    n = args.assets
    market = rng.normal(0.0, 0.01, (args.obs, 1))
    returns = market + rng.normal(0.0, 0.012, (args.obs, n)) * rng.uniform(0.5, 2.0, n)
    rows = returns.tolist()
    cov_rows = pf.sample_cov(rows)
    cov = np.array(cov_rows)
    mean = rng.normal(0.05, 0.02, n).tolist()
    ones = [1.0] * n
    free = [(-np.inf, np.inf)] * n

    inputs = {"arr": returns, "list": rows, "cov": cov, "cov list": cov_rows}
    ours = {
        "sample_cov": pf.sample_cov,
        "ledoit_wolf_cov": pf.ledoit_wolf_cov,
        "min_variance budget": lambda c: pf.min_variance(c, free),
        "max_sharpe budget": lambda c: pf.max_sharpe(mean, c, free),
        "min_variance long-only": pf.min_variance,
        "max_sharpe long-only": lambda c: pf.max_sharpe(mean, c),
        "risk_parity": pf.risk_parity,
        "hrp(returns)": pf.hrp,
    }
    np_cov = ("np.cov", lambda x: np.cov(x, rowvar=False))
    np_cov_list = ("np.cov(...).tolist()", lambda x: np.cov(np.asarray(x), rowvar=False).tolist())
    solve_ones = ("NumPy svd + solve", lambda c: np_solve(c, ones))
    solve_mean = ("NumPy svd + solve", lambda c: np_solve(c, mean))
    target = 1.5
    # (case, input, baseline label, baseline, target ratio or None)
    cases = [
        ("sample_cov", "arr", *np_cov, target),
        ("sample_cov", "arr", *np_cov_list, None),
        ("sample_cov", "list", *np_cov_list, None),
        ("ledoit_wolf_cov", "arr", *np_cov, target),
        ("ledoit_wolf_cov", "arr", *np_cov_list, None),
        ("ledoit_wolf_cov", "list", *np_cov_list, None),
        ("min_variance budget", "cov", *solve_ones, None),
        ("max_sharpe budget", "cov", *solve_mean, None),
        ("min_variance budget", "cov list", *solve_ones, None),
        ("max_sharpe budget", "cov list", *solve_mean, None),
        ("min_variance long-only", "cov", *solve_ones, None),
        ("max_sharpe long-only", "cov", *solve_mean, None),
        ("risk_parity", "cov", *solve_ones, None),
        ("hrp(returns)", "arr", *np_cov_list, None),
        ("hrp(returns)", "list", *np_cov_list, None),
    ] + [(*row, target if row[2] == "sklearn LedoitWolf" else None) for row in optional_peers(cov, mean)]

    threads = "default" if NUMPY_THREADS_DEFAULT else "1"
    load = ", ".join(f"{x:.2f}" for x in os.getloadavg())
    print(f"{n} assets x {args.obs} returns, best of {args.r} in turns; NumPy threads: {threads}; load {load}")
    print(f"{'case':<24}{'input':<10}{'norvalis ms':>12}{'baseline ms':>13}{'ratio':>8}{'target':>8}  baseline")
    for name, kind, label, base, goal in cases:
        x = inputs[kind]
        fn = ours[name]
        try:
            t_ours, t_base = (t * 1e3 for t in in_turns(lambda: fn(x), lambda: base(x), args.r))
        except Exception as e:  # a peer's solver giving up
            print(f"{name:<24}{kind:<10}{'':>12}{'failed':>13}{'':>8}{'':>8}  {label}: {type(e).__name__}")
            continue
        mark = "" if goal is None else f"{'<=' if t_ours / t_base <= goal else '>'}{goal:g}"
        print(f"{name:<24}{kind:<10}{t_ours:>12.1f}{t_base:>13.1f}{t_ours / t_base:>8.2f}{mark:>8}  {label}")


if __name__ == "__main__":
    main()
