"""_portfolio from Python: the covariance estimators and optimisers, their
argument conversion, every error text, and properties checked with NumPy."""

import inspect
import math

import numpy as np
import pytest

from norvalis import _portfolio as pf

from _support import same

COV2 = [[0.04, 0.006], [0.006, 0.09]]
INF = float("inf")
NAN = float("nan")


def test_module_listing_signatures_and_docs():
    assert pf.__all__ == [
        "sample_cov", "ewma_cov", "ledoit_wolf_cov", "min_variance", "max_sharpe", "risk_parity", "hrp"
    ]
    signatures = {
        "sample_cov": "(returns)",
        "ewma_cov": "(returns, halflife)",
        "ledoit_wolf_cov": "(returns)",
        "min_variance": "(cov, bounds=None)",
        "max_sharpe": "(mean, cov, bounds=None)",
        "risk_parity": "(cov, bounds=None, max_iter=200, tol=1e-10)",
        "hrp": "(returns_or_cov, bounds=None, is_cov=False)",
    }
    for name, text in signatures.items():
        fn = getattr(pf, name)
        assert fn.__text_signature__ == text
        assert str(inspect.signature(fn)) == text
    assert pf.sample_cov.__doc__ == "Sample covariance matrix (`np.cov(returns, rowvar=False, ddof=1)` equivalent)."
    assert pf.ledoit_wolf_cov.__doc__ == "Ledoit-Wolf shrinkage covariance estimator (identity-scaled target)."
    # With bounds these two return the exact optimum within them, not a
    # projection of the unbounded one.
    assert pf.min_variance.__doc__ == (
        "Minimum-variance portfolio weights: `w \u221d \u03a3\u207b\u00b9\u00b71` scaled to sum to 1 where it lies "
        "within the bounds (long only when none are given), else the exact minimum-variance portfolio within "
        "bounds+budget."
    )
    assert pf.max_sharpe.__doc__ == (
        "Maximum-Sharpe (tangency) portfolio weights: `w \u221d \u03a3\u207b\u00b9\u00b7\u03bc` scaled to sum to 1 "
        "where that sum is positive and the weights lie within the bounds (long only when none are given), else the "
        "exact maximum-Sharpe portfolio within bounds+budget."
    )
    assert "\n" not in pf.ewma_cov.__doc__ and "\n" not in pf.risk_parity.__doc__
    first, blank, rest = pf.hrp.__doc__.split("\n", 2)
    assert blank == "" and "`(T, N)`" in rest and "`(N, N)`" in rest


def test_examples():
    assert pf.sample_cov([[1, 2], [3, 4], [5, 0]]) == [[4.0, -2.0], [-2.0, 4.0]]
    assert pf.ewma_cov([[1], [3]], 1.0) == [[pytest.approx(2.0, rel=1e-14)]]
    lw = pf.ledoit_wolf_cov([[1, 2], [3, 4], [5, 0]])
    same(lw[0] + lw[1], [8 / 3, 0.0, 0.0, 8 / 3], abs=1e-15)
    lw = pf.ledoit_wolf_cov([[4, 0], [0, 1], [8, 1], [0, 0], [4, 2], [8, 2], [0, 1], [4, 1]])
    same(lw[0] + lw[1], [9.963, 0.919, 0.919, 1.464], rel=0, abs=5e-4)

    same(pf.min_variance(COV2), [42 / 59, 17 / 59])
    same(pf.min_variance(COV2, bounds=[(0, 0.6), (0, 1)]), [0.6, 0.4])
    same(pf.max_sharpe([0.08, 0.12], COV2), [0.6, 0.4])
    same(pf.risk_parity([[0.04, 0.0], [0.0, 0.01]]), [1 / 3, 2 / 3])
    same(pf.risk_parity(COV2), [0.6, 0.4], rel=0, abs=1e-10)
    assert pf.risk_parity([[0.04, 0.0], [0.0, 0.01]], max_iter=0) == [0.5, 0.5]
    diag = [[0.01, 0, 0], [0, 0.04, 0], [0, 0, 0.16]]
    same(pf.hrp(diag, is_cov=True), [16 / 21, 4 / 21, 1 / 21])
    cov3 = [[0.04, 0.018, 0.002], [0.018, 0.09, 0.003], [0.002, 0.003, 0.01]]
    same(pf.hrp(cov3, is_cov=True), [0.153, 0.068, 0.780], rel=0, abs=5e-4)
    # Without is_cov the same rows are three observations of three assets.
    same(pf.hrp(diag), pf.hrp(pf.sample_cov(diag), is_cov=True), rel=0, abs=1e-15)
    assert pf.hrp([[0.1], [0.3]]) == [1.0] and pf.hrp([[0.0]], is_cov=True) == [1.0]
    for fn in (pf.min_variance, pf.risk_parity, lambda c: pf.max_sharpe([0.1], c), lambda c: pf.hrp(c, is_cov=True)):
        assert fn([[0.04]]) == [1.0]


# The normalisation's "sums to ~0" is relative to the weights summed: a
# covariance of any scale gives its weights (equal ones for a multiple of I),
# and mu = [0.1, -0.1] with I still sums to exactly 0.
@pytest.mark.parametrize("n", [3, 10])
@pytest.mark.parametrize("scale", [1e-100, 1e-8, 1e13, 1e100])
def test_scaled_identities_normalise_at_any_scale(n, scale):
    cov = (scale * np.eye(n)).tolist()
    same(pf.min_variance(cov), [1 / n] * n)
    same(pf.max_sharpe([0.1] * n, cov), [1 / n] * n)
    same(pf.min_variance(cov, bounds=[(0, 1)] * n), [1 / n] * n)
    with pytest.raises(ValueError, match=r"^max_sharpe: Sigma\^-1 \. mu sums to ~0, cannot normalize$"):
        pf.max_sharpe([0.1, -0.1] * (n // 2) + [0.0] * (n % 2), cov)


def test_arguments_by_position_and_name():
    same(pf.risk_parity(COV2, None, 200, 1e-10), pf.risk_parity(tol=1e-10, cov=COV2))
    same(pf.max_sharpe(cov=COV2, mean=(0.08, 0.12), bounds=None), [0.6, 0.4])
    # Pairs may be tuples or lists; infinite bounds mean none.
    same(pf.min_variance(COV2, [[0, 0.6], (-INF, INF)]), [0.6, 0.4])
    same(pf.hrp(returns_or_cov=np.array(COV2), is_cov=np.bool_(True)), pf.hrp(COV2, is_cov=True))


ERRORS = [
    # Matrix conversion.
    (lambda: pf.sample_cov([]), ValueError, "matrix is empty"),
    (lambda: pf.sample_cov([[1, 2], [3]]), ValueError, "matrix rows must be non-empty and equal length"),
    (lambda: pf.sample_cov([[]]), ValueError, "matrix rows must be non-empty and equal length"),
    (lambda: pf.hrp([[1, 2], []], is_cov=True), ValueError, "matrix rows must be non-empty and equal length"),
    # Every PortfolioError reachable from Python.
    (lambda: pf.sample_cov([[1, 2]]), ValueError, "returns must have at least 2 time observations"),
    (lambda: pf.hrp([[1, 2, 3]]), ValueError, "returns must have at least 2 time observations"),
    (lambda: pf.ledoit_wolf_cov([[1, NAN], [2, 3]]), ValueError, "returns contains NaN or Inf values"),
    (lambda: pf.min_variance([[1, INF], [0, 1]]), ValueError, "covariance contains NaN or Inf values"),
    (lambda: pf.max_sharpe([0.1, NAN], COV2), ValueError, "mean contains NaN or Inf values"),
    (lambda: pf.ewma_cov([[1e200], [-1e200]], 1.0), ValueError, "ewma_cov result contains NaN or Inf values"),
    (lambda: pf.ewma_cov([[1], [3]], NAN), ValueError, "ewma_cov result contains NaN or Inf values"),
    (lambda: pf.ledoit_wolf_cov([[1e200, 0], [-1e200, 1]]), ValueError,
     "ledoit_wolf_cov result contains NaN or Inf values"),
    (lambda: pf.hrp([[1, 2, 3], [4, 5, 6]], is_cov=True), ValueError,
     "covariance must be square 2-D, got shape=(2, 3)"),
    (lambda: pf.risk_parity([[1, 2, 3], [4, 5, 6]]), ValueError, "covariance must be square 2-D, got shape=(2, 3)"),
    (lambda: pf.ewma_cov([[1], [3]], 0), ValueError, "halflife must be positive, got 0"),
    (lambda: pf.ewma_cov([[1], [3]], -1.0), ValueError, "halflife must be positive, got -1"),
    (lambda: pf.ewma_cov([[1], [3]], -0.5), ValueError, "halflife must be positive, got -0.5"),
    (lambda: pf.min_variance([[0.0]]), ValueError, "single-asset covariance is non-positive or invalid"),
    (lambda: pf.min_variance([[1, 0], [0, 1e-13]]), ValueError,
     "covariance matrix is singular or ill-conditioned (condition number=1.000e13); cannot invert"),
    (lambda: pf.max_sharpe([1, 2], [[1, 1], [1, 1]]), ValueError,
     "covariance matrix is singular or ill-conditioned (condition number=inf); cannot invert"),
    (lambda: pf.min_variance([[1e-310, 0], [0, 1e-310]]), ValueError, "solve produced non-finite weights"),
    (lambda: pf.max_sharpe([0.08, 0.12, 0.1], COV2), ValueError, "mean length 3 does not match covariance size 2"),
    (lambda: pf.max_sharpe([0.1, -0.1], [[1, 0], [0, 1]]), ValueError,
     "max_sharpe: Sigma^-1 . mu sums to ~0, cannot normalize"),
    (lambda: pf.risk_parity([[0.04, 0], [0, 0]]), ValueError,
     "risk_parity: covariance produced non-positive marginal risk; matrix may not be positive semi-definite"),
    # Negative variances used to reach the clustering as NaN distances.
    (lambda: pf.hrp([[1, -1e300, 0.5, 0.5], [-1e300, -1.0000001, 0, 0], [0.5, 0, -1, 1e300], [0.5, 0, 1e300, 2]],
                    is_cov=True), ValueError, "covariance has a negative variance on its diagonal (asset 1)"),
    (lambda: pf.hrp([[-2.0]], is_cov=True), ValueError, "covariance has a negative variance on its diagonal (asset 0)"),
    (lambda: pf.max_sharpe([-0.08, 0.01], COV2, [(-INF, INF)] * 2), ValueError,
     "max_sharpe: no fully invested portfolio within the bounds attains the highest Sharpe ratio; it is only "
     "approached as the weights grow without limit"),
    (lambda: pf.max_sharpe([-0.05, -0.02], COV2), ValueError,
     "max_sharpe: no fully invested portfolio within the bounds has a positive expected return"),
    (lambda: pf.min_variance([[1, 0], [0, -0.5]]), ValueError,
     "covariance matrix is not positive semi-definite (smallest eigenvalue=-5.000e-1); it is not a covariance"),
    (lambda: pf.min_variance([[1, 1], [-1, 0]]), ValueError,
     "covariance matrix is degenerate: not positive definite, cannot optimise within the bounds"),
    (lambda: pf.min_variance(COV2, bounds=[(0, 1)] * 3), ValueError,
     "bounds length 3 does not match number of assets 2"),
    (lambda: pf.min_variance(COV2, [(0.5, 0.2), (0, 1)]), ValueError, "bounds have low > high for at least one asset"),
    (lambda: pf.risk_parity(COV2, [(0, 0.4), (0, 0.5)]), ValueError,
     "bounds cannot satisfy full-investment budget: sum(upper bounds) < 1"),
    (lambda: pf.hrp(COV2, [(0.6, 1), (0.5, 1)], True), ValueError,
     "bounds cannot satisfy full-investment budget: sum(lower bounds) > 1"),
    (lambda: pf.max_sharpe([1, -1 + 1e-10], [[1, 0], [0, 1]], [(-INF, INF)] * 2), ValueError,
     "unable to project weights onto the feasible bounds set"),
    # Argument conversion.
    (lambda: pf.risk_parity(COV2, max_iter=-1), OverflowError, None),
    (lambda: pf.sample_cov("ab"), TypeError, "argument 'returns': Can't extract `str` to `Vec`"),
    (lambda: pf.sample_cov(["ab", "cd"]), TypeError, "argument 'returns': Can't extract `str` to `Vec`"),
    (lambda: pf.sample_cov([[1, "a"]]), TypeError, "argument 'returns': must be real number, not str"),
    (lambda: pf.ledoit_wolf_cov(3), TypeError, "argument 'returns': 'int' object cannot be converted to 'Sequence'"),
    (lambda: pf.max_sharpe(None, COV2), TypeError,
     "argument 'mean': 'NoneType' object cannot be converted to 'Sequence'"),
    (lambda: pf.ewma_cov([[1], [3]], "1"), TypeError, "argument 'halflife': must be real number, not str"),
    (lambda: pf.risk_parity(COV2, tol="x"), TypeError, "argument 'tol': must be real number, not str"),
    (lambda: pf.hrp(COV2, is_cov=1), TypeError, "argument 'is_cov': 'int' object cannot be converted to 'PyBool'"),
    (lambda: pf.min_variance(COV2, [(0, 1, 2), (0, 1)]), TypeError,
     "argument 'bounds': expected (low, high) pairs, got a sequence of length 3"),
    (lambda: pf.min_variance(COV2, 5), TypeError, "argument 'bounds': 'int' object cannot be converted to 'Sequence'"),
    (lambda: pf.ewma_cov([[1], [3]]), TypeError, "ewma_cov() missing 1 required positional argument: 'halflife'"),
    (lambda: pf.hrp(COV2, None, True, 4), TypeError, "hrp() takes from 1 to 3 positional arguments but 4 were given"),
    (lambda: pf.min_variance(cov=COV2, bound=None), TypeError,
     "min_variance() got an unexpected keyword argument 'bound'"),
    # Every argument is converted, in signature order, before the matrix's
    # shape and values are looked at: a badly typed argument is reported
    # first, whatever is wrong with the matrix.
    (lambda: pf.risk_parity([], max_iter=-1), OverflowError, None),
    (lambda: pf.min_variance([], bounds="ab"), TypeError, "argument 'bounds': Can't extract `str` to `Vec`"),
    (lambda: pf.risk_parity([[1, 2, 3], [4, 5, 6]], tol="x"), TypeError,
     "argument 'tol': must be real number, not str"),
    (lambda: pf.min_variance([[1, NAN], [0, 1]], bounds=5), TypeError,
     "argument 'bounds': 'int' object cannot be converted to 'Sequence'"),
    (lambda: pf.max_sharpe("ab", [[1, 2, 3]]), TypeError, "argument 'mean': Can't extract `str` to `Vec`"),
    (lambda: pf.max_sharpe([0.1], [[1, 2, 3]], "ab"), TypeError, "argument 'bounds': Can't extract `str` to `Vec`"),
    (lambda: pf.max_sharpe([0.1], COV2, "ab"), TypeError, "argument 'bounds': Can't extract `str` to `Vec`"),
    (lambda: pf.max_sharpe([0.1], [], "ab"), TypeError, "argument 'bounds': Can't extract `str` to `Vec`"),
    (lambda: pf.ewma_cov([[1, 2]], "x"), TypeError, "argument 'halflife': must be real number, not str"),
    (lambda: pf.ewma_cov([], "x"), TypeError, "argument 'halflife': must be real number, not str"),
    (lambda: pf.hrp([[1, 2]], bounds=5), TypeError,
     "argument 'bounds': 'int' object cannot be converted to 'Sequence'"),
    (lambda: pf.hrp([[1, 2]], bounds=5, is_cov=True), TypeError,
     "argument 'bounds': 'int' object cannot be converted to 'Sequence'"),
    (lambda: pf.hrp([[1, 2]], bounds=5, is_cov=1), TypeError,
     "argument 'bounds': 'int' object cannot be converted to 'Sequence'"),
    (lambda: pf.hrp([[1, 2], [3]], is_cov=1), TypeError,
     "argument 'is_cov': 'int' object cannot be converted to 'PyBool'"),
    # Once they are, the matrix's shape, then the core's checks in their order.
    (lambda: pf.risk_parity([], max_iter=5), ValueError, "matrix is empty"),
    (lambda: pf.max_sharpe([0.1], [[1, 2], [3]], [(0, 1)]), ValueError,
     "matrix rows must be non-empty and equal length"),
    (lambda: pf.max_sharpe([0.1], [[1, 2, 3]]), ValueError, "covariance must be square 2-D, got shape=(1, 3)"),
    (lambda: pf.max_sharpe([0.1], COV2, [(0, 1)] * 3), ValueError, "mean length 1 does not match covariance size 2"),
    # The same order for an array, which is read where it lies.
    (lambda: pf.ewma_cov(np.array([[1, NAN], [2, 3]]), "x"), TypeError,
     "argument 'halflife': must be real number, not str"),
    (lambda: pf.ewma_cov(np.empty((0, 2)), "x"), TypeError, "argument 'halflife': must be real number, not str"),
    (lambda: pf.ewma_cov(np.empty((0, 2)), 1.0), ValueError, "matrix is empty"),
    (lambda: pf.min_variance(np.empty((2, 0)), None), ValueError, "matrix rows must be non-empty and equal length"),
    (lambda: pf.ewma_cov(np.array([[1, NAN], [2, 3]]), 1.0), ValueError, "returns contains NaN or Inf values"),
    (lambda: pf.ewma_cov(np.array([[1.0], [3.0]]), "1"), TypeError, "argument 'halflife': must be real number, not str"),
    (lambda: pf.ledoit_wolf_cov(np.array([[1, 2], [INF, 3]])), ValueError, "returns contains NaN or Inf values"),
    (lambda: pf.hrp(np.array([[1.0, 2.0]]), bounds=5, is_cov=True), TypeError,
     "argument 'bounds': 'int' object cannot be converted to 'Sequence'"),
    (lambda: pf.hrp(np.array([[1.0, 2.0]]), is_cov=True), ValueError,
     "covariance must be square 2-D, got shape=(1, 2)"),
]


@pytest.mark.parametrize("call,kind,text", ERRORS)
def test_errors(call, kind, text):
    with pytest.raises(kind) as info:
        call()
    assert type(info.value) is kind
    if text is not None:
        assert str(info.value) == text


@pytest.fixture(scope="module")
def market():
    """Returns of 12 assets over 90 periods sharing a market factor."""
    rng = np.random.default_rng(23)
    factor = rng.normal(0.0, 0.01, (90, 1))
    return factor + rng.normal(0.0, 0.012, (90, 12)) * rng.uniform(0.5, 2.0, 12)


def test_estimators_agree_with_numpy(market):
    x = market
    t, n = x.shape
    np.testing.assert_allclose(pf.sample_cov(x.tolist()), np.cov(x, rowvar=False), rtol=1e-13, atol=1e-19)

    halflife = 7.5
    w = 2.0 ** (-np.arange(t - 1, -1, -1) / halflife)
    w /= w.sum()
    d = x - w @ x
    want = (d.T * w) @ d / (1 - (w * w).sum())
    np.testing.assert_allclose(pf.ewma_cov(x.tolist(), halflife), want, rtol=1e-12, atol=1e-19)

    y = x - x.mean(axis=0)
    s = y.T @ y / t
    mu = np.trace(s) / n
    d2 = ((s - mu * np.eye(n)) ** 2).sum()
    b2 = sum(((np.outer(r, r) - s) ** 2).sum() for r in y)
    delta = min(max(b2 / t / d2 / t, 0.0), 1.0)
    assert 0 < delta < 1
    want = (1 - delta) * np.cov(x, rowvar=False) + delta * mu * np.eye(n)
    np.testing.assert_allclose(pf.ledoit_wolf_cov(x.tolist()), want, rtol=1e-12, atol=1e-19)


def test_min_variance_without_binding_bounds_is_the_closed_form(market):
    cov = np.cov(market, rowvar=False)
    x = np.linalg.solve(cov, np.ones(len(cov)))
    closed = x / x.sum()
    free = [(-INF, INF)] * len(cov)
    np.testing.assert_allclose(pf.min_variance(cov.tolist(), free), closed, rtol=0, atol=1e-9)
    mean = np.linspace(0.02, 0.08, len(cov))
    x = np.linalg.solve(cov, mean)
    np.testing.assert_allclose(pf.max_sharpe(mean.tolist(), cov.tolist(), free), x / x.sum(), rtol=0, atol=1e-9)


def test_weights_sum_to_the_budget_and_respect_the_bounds(market):
    rng = np.random.default_rng(5)
    cov = np.cov(market, rowvar=False).tolist()
    n = len(cov)
    mean = rng.normal(0.05, 0.02, n).tolist()
    for _ in range(10):
        low = rng.uniform(0.0, 0.05, n)
        high = low + rng.uniform(0.05, 0.3, n)
        bounds = list(zip(low.tolist(), high.tolist()))
        for w in (
            pf.min_variance(cov, bounds),
            pf.max_sharpe(mean, cov, bounds),
            pf.risk_parity(cov, bounds),
            pf.hrp(cov, bounds, True),
            pf.hrp(market.tolist(), bounds),
        ):
            assert sum(w) == pytest.approx(1.0, abs=1e-12)
            assert all(lo - 1e-12 <= v <= hi + 1e-12 for v, lo, hi in zip(w, low, high))
    for w in (pf.min_variance(cov), pf.max_sharpe(mean, cov), pf.risk_parity(cov), pf.hrp(cov, is_cov=True)):
        assert sum(w) == pytest.approx(1.0, abs=1e-12)
        assert all(-1e-15 <= v <= 1 + 1e-15 for v in w)


def test_identical_uncorrelated_assets_get_equal_weights():
    for n in (2, 5, 8):
        cov = (np.eye(n) * 0.03).tolist()
        same(pf.hrp(cov, is_cov=True), [1 / n] * n, rel=1e-14)
        same(pf.risk_parity(cov), [1 / n] * n, rel=1e-14)
        same(pf.min_variance(cov), [1 / n] * n, rel=1e-12)


def test_condition_number_threshold_follows_the_singular_values():
    rng = np.random.default_rng(9)
    q, _ = np.linalg.qr(rng.normal(size=(30, 30)))
    for kappa, ok in ((1e11, True), (5e12, False)):
        s = np.geomspace(1.0, 1.0 / kappa, 30)
        cov = (q * s) @ q.T
        cov = (cov + cov.T) / 2
        if ok:
            assert len(pf.min_variance(cov.tolist(), [(-INF, INF)] * 30)) == 30
        else:
            with pytest.raises(ValueError) as info:
                pf.min_variance(cov.tolist())
            shown = float(str(info.value).split("condition number=")[1].split(")")[0])
            assert shown == pytest.approx(np.linalg.cond(cov), rel=1e-3)


# Six assets with correlations of both signs; weights of PyPortfolioOpt
# (max_sharpe through its default solver; min_volatility under the box
# through OSQP with polishing, its default solver stopping 4e-6 away).
COV6 = [[0.0105, -0.0009, 0.0029, -0.0012, 0.0015, -0.0077], [-0.0009, 0.0041, -0.0038, 0.001, 0.0019, 0.0012],
        [0.0029, -0.0038, 0.0976, 0.0039, -0.0412, -0.0339], [-0.0012, 0.001, 0.0039, 0.0153, -0.0031, 0.002],
        [0.0015, 0.0019, -0.0412, -0.0031, 0.0381, 0.0095], [-0.0077, 0.0012, -0.0339, 0.002, 0.0095, 0.039]]
# inv(COV6) . MEAN6 sums to -10.3: the unbounded formula gives the lowest Sharpe ratio.
MEAN6 = [0.02, -0.06, 0.05, -0.01, 0.04, -0.03]
PEER_WEIGHTS = [
    (lambda: pf.min_variance(COV6, [(0.05, 0.3)] * 6),
     [0.24604262275121516, 0.3, 0.11664930891609301, 0.07575191301621043, 0.11153509748700816, 0.15002105782947325]),
    (lambda: pf.max_sharpe(MEAN6, COV6),
     [0.1995883080824385, 0.0, 0.287853942334388, 0.0, 0.4567077777159587, 0.0558499718672143]),
    (lambda: pf.max_sharpe(MEAN6, COV6, [(0.05, 0.3)] * 6),
     [0.297485310455678, 0.05, 0.2268340567043588, 0.05, 0.3, 0.0756806328399632]),
    (lambda: pf.max_sharpe(MEAN6, COV6, [(-0.2, 0.6)] * 6),
     [0.2887772457001741, -0.2, 0.2990231775275228, 0.0196038528249262, 0.4509328254304302, 0.1416628985169468]),
]


@pytest.mark.parametrize("call,want", PEER_WEIGHTS)
def test_bounded_optima_match_pyportfolioopt(call, want):
    np.testing.assert_allclose(call(), want, rtol=0, atol=1e-9)


def flipped(n, seed, negative):
    """A symmetric n x n matrix with eigenvalues 0.01 .. 0.2 but one, `negative`."""
    rng = np.random.default_rng(seed)
    q, _ = np.linalg.qr(rng.normal(size=(n, n)))
    lam = np.linspace(0.01, 0.2, n)
    lam[3] = negative
    c = (q * lam) @ q.T
    return ((c + c.T) / 2).tolist()


# Matrices with an eigenvalue below zero beyond rounding, and that eigenvalue.
INDEFINITE = [
    ([[1, 2], [2, 1]], -1.0),  # min_variance gave [0.5, 0.5]: the variance's maximum on the budget line
    ([[2, 1], [1, 0]], 1 - math.sqrt(2)),
    ([[0.04, 0.05, 0.0], [0.05, 0.04, 0.0], [0.0, 0.0, 0.09]], -0.01),
    ([[1, 0.5], [0.5 + 1e-15, -0.25]], (0.75 - math.sqrt(0.75**2 + 2)) / 2),  # asymmetric in its last bits
    (flipped(30, 1, -1e-6), -1e-6),
]
OPTIMISERS = {
    "min_variance": pf.min_variance,
    "min_variance unbounded": lambda c: pf.min_variance(c, [(-INF, INF)] * len(c)),
    "max_sharpe": lambda c: pf.max_sharpe([0.05] * len(c), c),
    "max_sharpe boxed": lambda c: pf.max_sharpe([0.05] * len(c), c, [(0, 0.5)] * len(c)),
    "risk_parity": pf.risk_parity,
    "risk_parity max_iter=0": lambda c: pf.risk_parity(c, max_iter=0),
}
NOT_PSD = "covariance matrix is not positive semi-definite (smallest eigenvalue=", "); it is not a covariance"


@pytest.mark.parametrize("name", OPTIMISERS)
@pytest.mark.parametrize("cov, smallest", INDEFINITE)
def test_indefinite_matrices_are_refused_at_every_scale(name, cov, smallest):
    head, tail = NOT_PSD
    for scale in (1e-8, 1e-3, 1.0, 1e3, 1e8):
        with pytest.raises(ValueError) as info:
            OPTIMISERS[name]((np.array(cov) * scale).tolist())
        text = str(info.value)
        assert text.startswith(head) and text.endswith(tail), text
        assert float(text[len(head):-len(tail)]) == pytest.approx(smallest * scale, rel=1e-3)


def test_semidefinite_matrices_keep_their_results_at_every_scale():
    rng = np.random.default_rng(13)
    returns = rng.normal(size=(11, 30)) + rng.normal(size=(11, 1))
    singular = np.array(pf.sample_cov(returns))  # rank 10: 20 eigenvalues of rounding
    assert np.linalg.eigvalsh(singular)[0] < 0
    flat = pf.risk_parity(singular.tolist())
    assert min(flat) > 0
    mean = [0.05] * 30
    for scale in (1e-8, 1e-3, 1.0, 1e3, 1e8):
        cov = (singular * scale).tolist()
        same(pf.risk_parity(cov), flat, rel=1e-9)
        for call in (lambda: pf.min_variance(cov), lambda: pf.max_sharpe(mean, cov)):
            with pytest.raises(ValueError, match=r"^covariance matrix is singular or ill-conditioned"):
                call()
        # Positive definite ones answer as before.
        c2 = (np.array(COV2) * scale).tolist()
        same(pf.min_variance(c2), [42 / 59, 17 / 59], rel=1e-12)
        same(pf.max_sharpe([0.08, 0.12], c2), [0.6, 0.4], rel=1e-12)
        same(pf.risk_parity(c2), [0.6, 0.4], rel=0, abs=1e-10)
        assert pf.risk_parity([[scale, scale], [scale, scale]]) == [0.5, 0.5]


RETURNS6 = [[0.01, -0.02, 0.005], [0.02, 0.01, -0.01], [-0.01, 0.0, 0.02], [0.005, 0.015, 0.01],
            [0.0, -0.01, -0.005], [0.03, 0.02, 0.0]]
COV3 = [[0.04, 0.018, 0.002], [0.018, 0.09, 0.003], [0.002, 0.003, 0.01]]
# Each portfolio function with its matrix argument (and any vector) given
# by `m` (and `v`).
MATRIX_CALLS = {
    "sample_cov": lambda m, v: pf.sample_cov(m(RETURNS6)),
    "ewma_cov": lambda m, v: pf.ewma_cov(m(RETURNS6), 2.0),
    "ledoit_wolf_cov": lambda m, v: pf.ledoit_wolf_cov(m(RETURNS6)),
    "hrp": lambda m, v: pf.hrp(m(RETURNS6)),
    "hrp is_cov": lambda m, v: pf.hrp(m(COV3), is_cov=True),
    "min_variance": lambda m, v: pf.min_variance(m(COV3)),
    "min_variance bounds": lambda m, v: pf.min_variance(m(COV3), m([[0, 0.3], [0, 1], [0.1, 1]])),
    "max_sharpe": lambda m, v: pf.max_sharpe(v([0.08, 0.12, 0.05]), m(COV3)),
    "risk_parity": lambda m, v: pf.risk_parity(m(COV3)),
}


def as_list(x):
    return x


# numpy.matrix is a deprecated subclass, still in use.
@pytest.mark.filterwarnings("ignore::PendingDeprecationWarning")
@pytest.mark.parametrize("name", MATRIX_CALLS)
def test_numpy_matrix_reads_as_the_array_it_is(name):
    call = MATRIX_CALLS[name]
    want = call(as_list, as_list)
    matrices = [
        np.matrix,
        lambda x: np.matrix(np.asfortranarray(x)),
        lambda x: np.matrix(np.array(x).T.copy()).T,  # a transposed view
        lambda x: np.matrix(x, dtype=object),
    ]
    vectors = [as_list, np.matrix, lambda x: np.matrix(x).T]  # 1 x N and N x 1
    for m in matrices:
        for v in vectors:
            assert call(m, v) == want
    # Integers, as a list of them would be.
    assert pf.sample_cov(np.matrix([[1, 2], [3, 4], [5, 0]])) == [[4.0, -2.0], [-2.0, 4.0]]
    # A vector takes one row or one column, nothing else.
    with pytest.raises(TypeError) as info:
        pf.max_sharpe(np.matrix([[0.1, 0.2], [0.3, 0.4]]), COV2)
    assert str(info.value) == (
        "argument 'mean': expected a vector (a 1 x N or N x 1 numpy.matrix), got a numpy.matrix of shape (2, 2)")
