"""Portfolio estimators and optimisers on 500 assets x 1,000 returns, beside
NumPy (and, where installed, scikit-learn and PyPortfolioOpt) doing the same
job in the same process; a ratio below 1 means norvalis is faster. norvalis
returns lists, so each baseline is shown as it comes and, where it returns an
array, with the `.tolist()` that makes its result comparable.

  sample_cov       vs  np.cov(rowvar=False)
  ledoit_wolf_cov  vs  sklearn.covariance.LedoitWolf (optional)
  min_variance / max_sharpe, budget only (free bounds)
                   vs  singular values (the condition check) + LU solve
  min_variance / max_sharpe, long only (the default bounds)
                   vs  PyPortfolioOpt's EfficientFrontier (optional)
  risk_parity, hrp vs  the NumPy solve / np.cov, for scale

Inputs are given both as a float64 array and as a list of lists. NumPy's
BLAS is held to one thread, as norvalis runs on one. Run with the package
importable, for example
    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_portfolio.py
(a scratch environment with scikit-learn and PyPortfolioOpt adds their rows).
"""

import argparse
import os
import warnings

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("MKL_NUM_THREADS", "1")

import numpy as np  # noqa: E402
from _timing import best_of  # noqa: E402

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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--assets", type=int, default=500)
    ap.add_argument("--obs", type=int, default=1000)
    ap.add_argument("-r", type=int, default=5, help="repeats (best is kept)")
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
    cases = [
        ("sample_cov", "arr", *np_cov),
        ("sample_cov", "arr", *np_cov_list),
        ("sample_cov", "list", *np_cov_list),
        ("ledoit_wolf_cov", "arr", *np_cov_list),
        ("ledoit_wolf_cov", "list", *np_cov_list),
        ("min_variance budget", "cov", *solve_ones),
        ("max_sharpe budget", "cov", *solve_mean),
        ("min_variance budget", "cov list", *solve_ones),
        ("max_sharpe budget", "cov list", *solve_mean),
        ("min_variance long-only", "cov", *solve_ones),
        ("max_sharpe long-only", "cov", *solve_mean),
        ("risk_parity", "cov", *solve_ones),
        ("hrp(returns)", "list", *np_cov_list),
    ] + optional_peers(cov, mean)

    print(f"{n} assets x {args.obs} returns, best of {args.r}")
    print(f"{'case':<24}{'input':<10}{'norvalis ms':>12}{'baseline ms':>13}{'ratio':>8}  baseline")
    for name, kind, label, base in cases:
        x = inputs[kind]
        fn = ours[name]
        t_ours = best_of(lambda: fn(x), repeat=args.r) * 1e3
        try:
            t_base = best_of(lambda: base(x), repeat=args.r) * 1e3
        except Exception as e:  # a peer's solver giving up
            print(f"{name:<24}{kind:<10}{t_ours:>12.1f}{'failed':>13}{'':>8}  {label}: {type(e).__name__}")
            continue
        print(f"{name:<24}{kind:<10}{t_ours:>12.1f}{t_base:>13.1f}{t_ours / t_base:>8.2f}  {label}")


if __name__ == "__main__":
    main()
