"""_backtest research functions from Python: walk-forward evaluation and
optimisation over frames, and the Monte Carlo studies of a result."""

import math

import polars as pl
import pytest

from norvalis._lib import _backtest as bt

NAMES = ["monte_carlo_trade_bootstrap_py", "monte_carlo_return_paths_py", "run_walk_forward_py",
         "run_walk_forward_optimize_py"]


def frame(n=10):
    close = [10.0 + i + (-1.5 if i % 3 == 2 else 0.0) for i in range(n)]
    return pl.DataFrame({
        "timestamp": list(range(n)),
        "close": close,
        "signal": [1.0] * n,
        "flat": [0.0] * n,
        "alt": [float(i % 2) for i in range(n)],
    })


def config():
    return bt.BacktestConfig(initial_cash=1000.0, commission_bps=10.0, slippage_bps=5.0, execution_delay="same_bar")


VARIANTS = [({"size": 0, "every": 1}, "flat"), ({"size": 1, "every": 2}, "alt"), ({"size": 1.0, "every": 1}, "signal")]


def test_module_surface():
    assert bt.__all__[4:8] == NAMES
    signatures = [
        "(result, initial_cash=100000.0, n_simulations=1000, seed=42)",
        "(result, n_simulations=1000, seed=42, n_bars_forward=252)",
        "(df, config, train_bars, test_bars, step_bars=None)",
        '(df, config, train_bars, test_bars, variants, objective_metric="sharpe_ratio", step_bars=None, '
        'overfit_threshold=1.0, optimizer="grid", n_trials=None, seed=42)',
    ]
    for name, sig in zip(NAMES, signatures):
        fn = getattr(bt, name)
        assert fn.__text_signature__ == sig and fn.__doc__ is None


# ---- Monte Carlo ----------------------------------------------------------------


def test_monte_carlo_dicts_repeat_for_a_seed():
    result = bt.BacktestEngine(config()).run(frame())
    paths = bt.monte_carlo_return_paths_py(result, n_simulations=200, n_bars_forward=20)
    assert list(paths) == ["var_95", "cvar_95", "p5_terminal_equity", "p50_terminal_equity", "p95_terminal_equity",
                           "probability_of_loss"]
    assert all(type(v) is float for v in paths.values())
    assert paths == bt.monte_carlo_return_paths_py(result, 200, 42, 20)
    assert paths != bt.monte_carlo_return_paths_py(result, 200, 43, 20)
    assert paths["cvar_95"] <= paths["var_95"] == pytest.approx(paths["p5_terminal_equity"] - 1000.0)
    boot = bt.monte_carlo_trade_bootstrap_py(result, 1000.0, 50, 7)
    assert list(boot) == ["mean_final_equity", "p5_final_equity", "p50_final_equity", "p95_final_equity",
                          "probability_of_loss", "n_simulations", "n_trades_sampled"]
    assert type(boot["n_simulations"]) is int and boot["n_simulations"] == 50
    assert boot == bt.monte_carlo_trade_bootstrap_py(result=result, initial_cash=1000.0, n_simulations=50, seed=7)


PINNED_PATHS = {"var_95": 0.4898286411857953, "cvar_95": -0.2535935200428412, "p5_terminal_equity": 1000.4898286411858,
                "p50_terminal_equity": 1004.9920987153318, "p95_terminal_equity": 1009.4966263435359,
                "probability_of_loss": 0.03}
PINNED_BOOT = {"mean_final_equity": 1002.7119163049997, "p5_final_equity": 999.3752787499999,
               "p50_final_equity": 1002.8985209999998, "p95_final_equity": 1006.3532874999999,
               "probability_of_loss": 0.15, "n_simulations": 100, "n_trades_sampled": 5}


def test_monte_carlo_pinned_values():
    # Draws depend only on the seed: the same numbers on every machine.
    result = bt.BacktestEngine(config()).run(frame())
    assert bt.monte_carlo_return_paths_py(result, 100, 42, 5) == PINNED_PATHS
    assert bt.monte_carlo_trade_bootstrap_py(
        bt.BacktestEngine(config()).run(frame().with_columns(signal=pl.col("alt"))), 1000.0, 100, 42) == PINNED_BOOT


def test_monte_carlo_degenerate_and_errors():
    flat = bt.BacktestEngine(config()).run(frame().with_columns(signal=pl.col("flat")))
    assert bt.monte_carlo_trade_bootstrap_py(flat, n_simulations=3) == {
        "mean_final_equity": 100000.0, "p5_final_equity": 100000.0, "p50_final_equity": 100000.0,
        "p95_final_equity": 100000.0, "probability_of_loss": 0.0, "n_simulations": 3, "n_trades_sampled": 0}
    for kwargs in ({"n_simulations": 0}, {"n_bars_forward": 0}):
        with pytest.raises(ValueError, match=r"^Invalid input: n_simulations and n_bars_forward must be > 0$"):
            bt.monte_carlo_return_paths_py(flat, **kwargs)
    with pytest.raises(ValueError, match=r"^Invalid input: n_simulations must be > 0$"):
        bt.monte_carlo_trade_bootstrap_py(flat, n_simulations=0)
    report = bt.BacktestEngine(config()).backtest_with_report(frame())
    with pytest.raises(TypeError, match="^argument 'result': .*'BacktestResult'"):
        bt.monte_carlo_return_paths_py(report)
    assert bt.monte_carlo_return_paths_py(report.result) == bt.monte_carlo_return_paths_py(report.result)
    with pytest.raises(OverflowError) as e:
        bt.monte_carlo_trade_bootstrap_py(flat, seed=-1)
    assert "seed" not in str(e.value)
    with pytest.raises(TypeError, match="^argument 'seed': "):
        bt.monte_carlo_trade_bootstrap_py(flat, seed=None)
    with pytest.raises(TypeError, match="^argument 'initial_cash': "):
        bt.monte_carlo_trade_bootstrap_py(flat, initial_cash=None)


def test_monte_carlo_of_a_multi_symbol_result_follows_the_portfolio():
    rows = [(t, s, 10.0 + t * (1 if s == "A" else -0.5)) for t in range(8) for s in ("A", "B")]
    df = pl.DataFrame(rows, schema=["timestamp", "sym", "close"], orient="row").with_columns(signal=pl.lit(1.0))
    multi = bt.BacktestEngine(bt.BacktestConfig(symbol_col="sym", initial_cash=1000.0)).run(df)
    c0 = multi.stats()["initial_cash"]
    eq = multi.equity_curve.filter(pl.col("symbol").is_null())["equity"].to_list()
    # One bar forward: every terminal equity is c0 times one of the
    # portfolio curve's returns (plus one), never a jump between accounts.
    allowed = {c0 * ((b - a) / a + 1.0) for a, b in zip(eq, eq[1:])}
    got = bt.monte_carlo_return_paths_py(multi, 200, 1, 1)
    assert {got["p5_terminal_equity"], got["p50_terminal_equity"], got["p95_terminal_equity"]} <= allowed


# ---- walk-forward -----------------------------------------------------------------


def test_walk_forward_table():
    df = frame()
    t = bt.run_walk_forward_py(df, config(), 4, 2)
    assert t.columns[:5] == ["fold_id", "oos_start_ts", "oos_end_ts", "train_bars", "test_bars"]
    assert t.columns[5:] == list(bt.BacktestEngine(config()).run_metrics_only(df))
    assert t["oos_start_ts"].to_list() == [4.0, 6.0, 8.0] and t["oos_end_ts"].to_list() == [5.0, 7.0, 9.0]
    assert all(dtype == pl.Float64 for dtype in t.dtypes)
    window = bt.BacktestEngine(config()).run_metrics_only(df.filter(pl.col("timestamp").is_between(6, 7)))
    assert t.row(1, named=True)["sharpe_ratio"] == window["sharpe_ratio"]
    assert bt.run_walk_forward_py(df, config(), 4, 2, step_bars=3)["oos_start_ts"].to_list() == [4.0, 7.0]
    assert bt.run_walk_forward_py(df, config(), 4, 2, None).equals(t)


def test_walk_forward_errors():
    df = frame()
    with pytest.raises(AttributeError):  # the frame is imported before the core's checks
        bt.run_walk_forward_py({}, config(), 0, 2)
    with pytest.raises(ValueError, match=r"^Invalid input: train_bars and test_bars must be > 0$"):
        bt.run_walk_forward_py(df, config(), 0, 2)
    with pytest.raises(ValueError, match=r"need >= 11 unique timestamps, got 10$"):
        bt.run_walk_forward_py(df, config(), 8, 3)
    with pytest.raises(ValueError, match=r"need >= 18446744073709551616 unique timestamps, got 10$"):
        bt.run_walk_forward_py(df, config(), 2**64 - 1, 1)
    with pytest.raises(TypeError) as e:
        bt.run_walk_forward_py(df.with_columns(pl.from_epoch("timestamp")), config(), 4, 2)
    assert str(e.value).startswith("invalid dtype for column 'timestamp': expected Int64 or Int32, got Datetime")
    with pytest.raises(TypeError, match="^argument 'config': "):
        bt.run_walk_forward_py(df, None, 4, 2)
    with pytest.raises(OverflowError) as e:
        bt.run_walk_forward_py(df, config(), -1, 2)
    assert "train_bars" not in str(e.value)
    with pytest.raises(TypeError, match="^argument 'step_bars': "):
        bt.run_walk_forward_py(df, config(), 4, 2, 1.5)


def test_walk_forward_optimize_table_and_repeatability():
    df = frame()
    t = bt.run_walk_forward_optimize_py(df, config(), 4, 2, VARIANTS, "total_return")
    assert t.columns[:8] == ["fold_id", "oos_start_ts", "oos_end_ts", "train_metric", "oos_metric", "overfit_flag",
                             "best_every", "best_size"]
    assert t.schema["overfit_flag"] == pl.Boolean and t.height == 3
    # optimizer grid ignores n_trials, even 0
    assert bt.run_walk_forward_optimize_py(df, config(), 4, 2, VARIANTS, "total_return", n_trials=0).equals(t)
    tpe = [bt.run_walk_forward_optimize_py(df, config(), 4, 2, VARIANTS, optimizer="TPE", n_trials=2, seed=9)
           for _ in range(2)]
    assert tpe[0].equals(tpe[1])
    flags = (t["train_metric"] - t["oos_metric"] > 1.0).to_list()
    assert t["overfit_flag"].to_list() == flags


@pytest.mark.parametrize("variants, exc, message", [
    ([("flat", {"a": 1.0})], TypeError, r"^'str' object cannot be converted to 'PyDict'$"),
    ([[{"a": 1.0}, "flat"]], TypeError, r"^'list' object cannot be converted to 'PyTuple'$"),
    ([({"a": 1.0}, "flat", 3)], ValueError, r"^expected tuple of length 2, but got tuple of length 3$"),
    (({"a": 1.0}, "flat"), TypeError, r"^argument 'variants': 'tuple' object cannot be converted to 'PyList'$"),
    ([({1: 1.0}, "flat")], TypeError, r"^'int' object cannot be converted to 'PyString'$"),
    ([({"a": "x"}, "flat")], TypeError, r"real number"),
    ([({"a": 1.0}, 5)], TypeError, r"^'int' object cannot be converted to 'PyString'$"),
    ([], ValueError, r"^Invalid input: at least one variant required$"),
])
def test_variant_errors(variants, exc, message):
    with pytest.raises(exc, match=message):
        bt.run_walk_forward_optimize_py(frame(), config(), 4, 2, variants)


@pytest.mark.parametrize("kwargs, exc, message", [
    ({"optimizer": "Random"}, ValueError, r"^optimizer must be 'grid' or 'tpe', got 'random'$"),
    ({"optimizer": "tpe"}, ValueError, r"^n_trials is required when optimizer='tpe'$"),
    ({"optimizer": "Tpe", "n_trials": None}, ValueError, r"^n_trials is required when optimizer='tpe'$"),
    ({"optimizer": "tpe", "n_trials": 0}, ValueError, r"^n_trials must be > 0$"),
    ({"optimizer": None}, TypeError, r"^argument 'optimizer': "),
    ({"objective_metric": None}, TypeError, r"^argument 'objective_metric': "),
    ({"overfit_threshold": None}, TypeError, r"^argument 'overfit_threshold': "),
])
def test_optimizer_checks_come_before_the_frame_import(kwargs, exc, message):
    with pytest.raises(exc, match=message):
        bt.run_walk_forward_optimize_py({}, config(), 4, 2, VARIANTS, **kwargs)


def test_optimize_core_errors():
    df = frame()
    with pytest.raises(ValueError, match=r"^Invalid input: train/test_bars must be > 0$"):
        bt.run_walk_forward_optimize_py(df, config(), 0, 2, VARIANTS)
    with pytest.raises(ValueError, match=r"^Invalid input: objective_metric 'Sharpe' is not a known metric column$"):
        bt.run_walk_forward_optimize_py(df, config(), 4, 2, VARIANTS, "Sharpe")
    with pytest.raises(ValueError, match=r"^Invalid input: insufficient bars for wfo$"):
        bt.run_walk_forward_optimize_py(df, config(), 8, 3, VARIANTS)
    missing = [({"a": 1.0, "b": 2.0}, "signal"), ({"b": 1.0}, "flat")]
    for opt in ({"optimizer": "grid"}, {"optimizer": "tpe", "n_trials": 2}):
        with pytest.raises(ValueError, match=r"""variant missing param key 'a' \(expected keys: \["a", "b"\]\)$"""):
            bt.run_walk_forward_optimize_py(df, config(), 4, 2, missing, **opt)
    with pytest.raises(KeyError) as e:
        bt.run_walk_forward_optimize_py(df, config(), 4, 2, [({}, "nope")])
    assert e.value.args == ("nope",)
