"""The regime plugins through real Polars queries: the models and detectors
that label rows (pelt, volatility_clusterer, gmm, hmm_bull_bear,
regimes_ensemble, regimes_hmm_gas, regimes_ms_garch, regimes_hsmm,
regimes_tar) and the analytics of a label column (regimes_next_state_prob,
regimes_stability_score, regimes_duration_stats,
regimes_transition_matrix): documented examples, null and NaN rows and edge
cases."""

import math

import numpy as np
import polars as pl
import pytest

from norvalis.plugins import plugin
from test_plugin_protocol import kw
from _custom_support import NAN, Col, export, f64, run, run_columns, take_result


def test_pelt_examples():
    steps = [0.0] * 4 + [10.0] * 4 + [0.0] * 4
    marks = run("pelt", f64(x=steps), "x", penalty=1.0, min_dist=2)
    assert [i for i, m in enumerate(marks) if m] == [4, 8]
    assert run("pelt", f64(x=[7.0] * 9), "x", penalty=0.0, min_dist=1) == [0] * 9
    assert run("pelt", f64(x=steps[:3]), "x", penalty=1.0, min_dist=2) == [0] * 3
    # The optimum with segments of at least two rows: a change at row 3
    # (cost 24.17) beats none (24.8).
    assert run("pelt", f64(x=[5.0, 1.0, 5.0, 5.0, 0.0]), "x", penalty=1.0, min_dist=2) == [0, 0, 0, 1, 0]
    # Nulls and NaN are no observations: the change points of the finite
    # rows come back at their own rows (a null no longer hides them all).
    holed = steps[:2] + [None] + steps[2:6] + [NAN] + steps[6:]
    marks = run("pelt", f64(x=holed), "x", penalty=1.0, min_dist=2)
    assert [i for i, m in enumerate(marks) if m] == [5, 10]
    assert run("pelt", f64(x=[None, None]), "x", penalty=1.0, min_dist=1) == [0, 0]


def test_volatility_clusterer_examples():
    rng = np.random.default_rng(3)
    c = 100 + np.cumsum(rng.normal(0, 1, 300))
    bars = f64(h=c + rng.random(300) * 3, l=c - rng.random(300) * 3, c=c)
    labels = run("volatility_clusterer", bars, "h", "l", "c", atr_period=5, window_size=30, k=2)
    assert set(labels) == {0, 3} and labels[:29] == [0] * 29
    assert run("volatility_clusterer", bars, "h", "l", "c", atr_period=5, window_size=19, k=2) == [0] * 300
    labels = run("volatility_clusterer", bars, "h", "l", "c", atr_period=5, window_size=60, k=5)
    assert set(labels) <= {0, 3, 5, 6, 7} and 4 not in labels
    # k below 2 has no clusters to rank: every row 0, no failure.
    for k in (0, 1):
        assert run("volatility_clusterer", bars, "h", "l", "c", atr_period=5, window_size=30, k=k) == [0] * 300


def test_gmm_examples():
    df = pl.DataFrame({"s": ["a", "b", None]})
    assert run("gmm", df, "s", k=3) == [0, 0, 0]
    assert pl.DataFrame({"s": ["a"]}).select(plugin("gmm", "s", k=3))["s"].dtype == pl.UInt32


def test_gmm_takes_any_input():
    assert take_result(export("gmm", [Col([1, 2, 3], "l")], kw(k=1)))[0] == "gmm_regime"


def labels_df(*values):
    return pl.DataFrame({"r": pl.Series(list(values), dtype=pl.UInt32)})


def test_regimes_next_state_prob_examples():
    nsp = lambda df, **k: run("regimes_next_state_prob", df, "r", **k)
    assert nsp(labels_df(0, 1, 2), num_states=0, steps=3) == [[], [], []]
    assert nsp(labels_df(2, 2, 2), num_states=3, steps=1) == [[0.0, 0.0, 1.0]] * 3
    assert nsp(labels_df(1), num_states=3, steps=2) == [[0.0, 0.0, 0.0]]
    assert nsp(labels_df(0, 1, None, 7), num_states=2, steps=0) == [[1.0, 0.0], [0.0, 1.0], [1.0, 0.0], [0.0, 0.0]]
    # 0 -> 1 -> 0 -> 1: P = [[0, 1], [1, 0]]; an odd power swaps, an even one
    # keeps; the full 64-bit step count is used (2**32 + 1 is odd).
    alt = labels_df(0, 1, 0, 1)
    assert nsp(alt, num_states=2, steps=2 ** 32 + 1) == [[0.0, 1.0], [1.0, 0.0]] * 2
    assert nsp(alt, num_states=2, steps=2 ** 33) == [[1.0, 0.0], [0.0, 1.0]] * 2


def test_regimes_stability_score_examples():
    st = lambda *v: run("regimes_stability_score", labels_df(*v), "r")
    assert st(4) == [1.0] and st(0, 1, 0, 1) == [0.0] * 4
    assert st(1, 1, 2, 2) == [1 - 1 / 3] * 4 and st(1, None, 1) == [0.0] * 3


def test_hmm_bull_bear_examples():
    rets = [None, 0.01, -0.03, 0.002, 0.05, -0.04, NAN, 0.001]
    lab = run("hmm_bull_bear", f64(x=rets), "x")
    assert lab[0] == 0 and lab[6] == 0 and set(lab[1:6] + lab[7:]) <= {1, 2}
    assert run("hmm_bull_bear", f64(x=[None, None]), "x") == [0, 0]
    prices = f64(x=[100.0 + i for i in range(5)])
    with pytest.raises(pl.exceptions.ComputeError) as e:
        prices.select(plugin("hmm_bull_bear", "x"))
    assert ("hmm_bull_bear: input looks like price, not returns \u2014 5 of 5 bars underflowed both Gaussian emissions "
            "(bull_bear() assumes daily returns near zero: means=[0.001, -0.002], stds=[0.01, 0.02]). Pass a returns "
            'series (e.g. pl.col("close").pct_change() / norvalis.plugins.rocp("close", timeperiod=1)) instead of raw '
            'price.') in str(e.value)
    # The call the text names exists and gives the returns it asks for.
    from norvalis.plugins import rocp
    assert prices.select(rocp("x", timeperiod=1)).to_series().to_list()[1:] == [1 / 100, 1 / 101, 1 / 102, 1 / 103]



@pytest.mark.parametrize("name", ["regimes_hmm_gas", "regimes_hsmm", "regimes_ms_garch", "hmm_bull_bear"])
def test_regime_models_take_values_at_the_edge_of_the_floats(name):
    # Returns at the largest floats among ordinary ones label every row
    # (hmm_bull_bear labels them too, as long as most rows are returns).
    xs = [1e308, -1e308, 5e-324] + [0.01, -0.02, 0.003] * 5
    out = run(name, f64(x=xs), "x")
    assert len(out) == len(xs)

def reference_vote(labels, weights):
    """Weighted vote over label numbers (null 0; 260 and above folded to
    4 + (label - 4) mod 256); the first label to reach the top total wins."""
    totals = {}
    for j, lab in enumerate(labels):
        lab = 0 if lab is None else (lab if lab < 4 else 4 + (lab - 4) % 256)
        totals[lab] = totals.get(lab, 0.0) + (weights[j] if j < len(weights) else 1.0)
    best = None
    for lab, t in totals.items():
        if best is None or t > totals[best]:
            best = lab
    return best


def test_regimes_ensemble_equals_a_weighted_vote_on_random_chunked_labels():
    rng = np.random.default_rng(7)
    n, k = 3000, 4
    cols = {}
    for j in range(k):
        vals = rng.choice([0, 1, 2, 3, 4, 7, 300, 516], n).tolist()
        for i in np.flatnonzero(rng.random(n) < 0.05):
            vals[i] = None
        cols[f"m{j}"] = pl.Series(vals, dtype=pl.UInt32)
    frame = pl.DataFrame(cols)
    frame = pl.concat([frame[:1000], frame[1000:1700], frame[1700:]], rechunk=False)
    weights = [0.5, 2.0, 1.0]  # the fourth voter weighs 1.0
    got = frame.select(plugin("regimes_ensemble", *cols, weights=weights).alias("y"))["y"]
    assert got.dtype == pl.UInt32 and got.null_count() == 0
    rows = frame.rows()
    assert got.to_list() == [reference_vote(r, weights) for r in rows]


@pytest.mark.parametrize("columns,weights,want", [
    ([[1, None, 300, 259, 4]], [], [1, 0, 44, 259, 4]),
    ([[1], [1], [2]], [], [1]),
    ([[1], [1], [2]], [0.5, 0.5, 2.0], [2]),
    ([[1], [1], [2]], [0.5, 0.5, 2.0, 100.0, -7.0], [2]),
    # Equal totals: the label of the earlier column wins, on every call.
    ([[3, 1], [1, 3]], [], [3, 1]),
    ([[5], [2], [2]], [2.0, 1.0, 1.0], [5]),
    # A NaN total wins only against NaN.
    ([[1], [2]], [NAN, 1.0], [2]),
])
def test_regimes_ensemble_votes(columns, weights, want):
    frame = pl.DataFrame({f"m{j}": pl.Series(c, dtype=pl.UInt32) for j, c in enumerate(columns)})
    for _ in range(3):
        got = frame.select(plugin("regimes_ensemble", *frame.columns, weights=weights).alias("y"))["y"]
        assert got.to_list() == want


def test_regimes_ensemble_lengths_and_types():
    a = pl.Series("a", [1, 2, 3], dtype=pl.UInt32)
    longer = pl.Series("b", [1, 2, 3, 0, 0], dtype=pl.UInt32)
    # Every voter has the labels' length or one row (one label on every row).
    for voters in ((a, longer), (a, longer[:2])):
        with pytest.raises(pl.exceptions.ComputeError, match=f"lengths 3, {len(voters[1])}: "):
            pl.select(plugin("regimes_ensemble", *map(pl.lit, voters), weights=[]))
    one = pl.Series("one", [4], dtype=pl.UInt32)
    out = pl.select(plugin("regimes_ensemble", pl.lit(a), pl.lit(one), pl.lit(one), weights=[]).alias("y"))["y"]
    assert out.to_list() == [4, 4, 4]
    with pytest.raises(pl.exceptions.ComputeError, match="expected `UInt32`, got `Float64` for series with name `f`"):
        pl.DataFrame({"a": pl.Series([], dtype=pl.UInt32), "f": pl.Series([], dtype=pl.Float64)}).select(
            plugin("regimes_ensemble", "a", "f", weights=[1.0]))


def labels(name, values, **kw):
    frame = pl.DataFrame({"x": pl.Series(values, dtype=pl.UInt32)})
    return frame.select(plugin(name, "x", **kw).alias("y"))["y"]


def test_duration_stats_cases():
    out = labels("regimes_duration_stats", [0, 0, 1, 1, 1, 0, 2, 2], num_states=3).struct.unnest()
    assert out.rows() == [(0, 1.5, 2.0, 0.5, 2, 3), (1, 3.0, 3.0, 0.0, 3, 3), (2, 2.0, 2.0, 0.0, 2, 2)]
    assert labels("regimes_duration_stats", [0, 0, 5, 5], num_states=2).struct.unnest().rows() == [
        (0, 2.0, 2.0, 0.0, 2, 2)]
    # A null is state 0: it lengthens a run of zeros and splits another run.
    out = labels("regimes_duration_stats", [0, None, 0, 1, None, 1], num_states=2).struct.unnest()
    assert out.rows() == [(0, 2.0, 3.0, 1.0, 3, 4), (1, 1.0, 1.0, 0.0, 1, 2)]
    assert labels("regimes_duration_stats", [1, 2], num_states=0).len() == 0
    # 2^32 states are compared in 64 bits: not 0, so the top label counts.
    top = labels("regimes_duration_stats", [2**32 - 1] * 3, num_states=2**32).struct.unnest()
    assert top.rows() == [(2**32 - 1, 3.0, 3.0, 0.0, 3, 3)]
    assert labels("regimes_duration_stats", [5] * 3, num_states=2**63 - 1).len() == 1


def test_hmm_gas_cases():
    r = [0.001, -0.03, 0.04, 0.002, 0.0005]
    got = run_columns("regimes_hmm_gas", [r])[0]
    assert set(got) <= {0, 1}
    assert run_columns("regimes_hmm_gas", [[None] + r])[0][0] == 1
    assert run_columns("regimes_hmm_gas", [[NAN] + r])[0][0] == 1
    with_nan = run_columns("regimes_hmm_gas", [r[:3] + [NAN] + r[3:]])[0]
    assert with_nan[3] == with_nan[2]
    assert run_columns("regimes_hmm_gas", [[100.0] * 5])[0] == [1] * 5  # prices underflow both states


def test_ms_garch_cases():
    regime, vol = run_columns("regimes_ms_garch", [[0.0, 0.0, 0.0, 0.1, 0.0]])
    assert regime == [0, 0, 0, 1, 1] and vol[0] == 0.01
    assert run_columns("regimes_ms_garch", [[0.0, None, 0.1]]) == run_columns("regimes_ms_garch", [[0.0, 0.0, 0.1]])
    # A NaN or infinite return is skipped by the filter: its row keeps the
    # last regime and has no volatility, and the other rows are those of the
    # series without it (a leading one leaves the start to the first finite
    # return).
    rs = [0.0, 0.0, 0.1, 0.0, -0.05, 0.002]
    plain_regime, plain_vol = run_columns("regimes_ms_garch", [rs])
    for at, bad in [(0, NAN), (3, NAN), (6, math.inf), (1, -math.inf)]:
        regime, vol = run_columns("regimes_ms_garch", [rs[:at] + [bad] + rs[at:]])
        assert math.isnan(vol[at]) and regime[at] == (regime[at - 1] if at else 0)
        assert regime[:at] + regime[at + 1:] == plain_regime
        assert vol[:at] + vol[at + 1:] == plain_vol


def test_transition_matrix_cases():
    def matrix(values, n):
        return labels("regimes_transition_matrix", values, num_states=n).to_list()
    assert matrix([0, 0, 1, 1, 0], 2) == [[0.5, 0.5], [0.5, 0.5]]
    assert matrix([0, 1, 2, 1], 2) == [[0.0, 1.0], [0.0, 0.0]]
    assert matrix([1], 2) == [[0.0, 0.0], [0.0, 0.0]]
    assert matrix([], 2) == [[0.0, 0.0], [0.0, 0.0]]
    assert matrix([0, 1], 0) == []
    assert matrix([1, None, 1], 2) == [[0.0, 1.0], [1.0, 0.0]]
    with pytest.raises(pl.exceptions.ComputeError, match="memory allocation failed"):
        matrix([0, 1], 2**32)
    with pytest.raises(pl.exceptions.ComputeError, match="memory allocation failed"):
        matrix([0, 1], 2**63 - 1)


def test_hsmm_cases():
    assert run_columns("regimes_hsmm", [[0.0] * 12])[0] == [0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1]
    assert run_columns("regimes_hsmm", [[None] * 6])[0] == [0] * 6
    # A null or NaN keeps the state (its time still grows).
    got = run_columns("regimes_hsmm", [[0.0, 0.0, NAN, 0.0, None, 0.0]])[0]
    assert got[2] == got[1] and got[4] == got[3]


@pytest.mark.parametrize("thresholds,values,want", [
    ([], [1.0, None, NAN], [0, 0, 0]),
    ([1.0, 2.0, 3.0], [0.5, 1.5, 2.5, 3.5], [0, 5, 6, 1]),
    ([3.0, 1.0, 2.0], [0.5, 1.5, 2.5, 3.5], [0, 5, 6, 1]),
    ([1.0, 2.0, 2.0, 3.0], [1.0, 2.0, 3.0, None, NAN], [5, 7, 8, 8, 8]),
])
def test_tar_labels(thresholds, values, want):
    assert run_columns("regimes_tar", [values], thresholds=thresholds)[0] == want


def test_tar_thresholds_in_any_order_nan_included_give_one_labelling():
    values = [0.5, 1.0, 1.5, 2.0, 2.5, NAN, None]
    want = run_columns("regimes_tar", [values], thresholds=[1.0, 2.0, NAN])[0]
    for order in ([NAN, 2.0, 1.0], [2.0, NAN, 1.0], [1.0, NAN, 2.0]):
        assert run_columns("regimes_tar", [values], thresholds=order)[0] == want


def test_tar_state_index_wraps_past_255_thresholds():
    got = run_columns("regimes_tar", [[300.5, 0.5]], thresholds=[float(i) for i in range(1, 301)])[0]
    assert got == [1, 0]
    got = run_columns("regimes_tar", [[256.5, 100.0]], thresholds=[float(i) for i in range(1, 301)])[0]
    assert got == [4 + (256 % 256), 4 + 100]
