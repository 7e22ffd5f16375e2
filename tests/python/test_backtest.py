"""_backtest from Python: configuration parsing, the engine and its error
mapping, the frame exchange, and the result and report objects."""

import ctypes
import io
import math
import re
import subprocess
import sys

import polars as pl
import pytest

from norvalis import _lib
from norvalis._lib import _backtest as bt

BacktestConfig = bt.BacktestConfig
BacktestEngine = bt.BacktestEngine


@pytest.fixture(scope="module")
def fields():
    """fields(config_or_engine) -> dict of the held core configuration
    (test-only export of the extension; enumerations as numbers)."""
    fn = ctypes.PyDLL(_lib.__file__).norvalis_backtest_config_fields
    fn.argtypes = [ctypes.py_object]
    fn.restype = ctypes.py_object
    return fn


def example_frame():
    return pl.DataFrame({"timestamp": [0, 1], "close": [10.0, 12.0], "signal": [10.0, 0.0]})


def example_engine():
    return BacktestEngine(
        BacktestConfig(initial_cash=500, commission_bps=10, slippage_bps=0, execution_delay="same_bar")
    )


def same(a, b):
    """Equal dicts, NaN equal to NaN."""
    assert list(a) == list(b)
    for k in a:
        x, y = a[k], b[k]
        assert (isinstance(x, float) and math.isnan(x) and math.isnan(y)) or x == y, k


# ---- configuration -----------------------------------------------------------


def test_config_defaults_and_single_override(fields):
    base = fields(BacktestConfig())
    assert base["equals_default"]
    assert base["cost_model"] == (5.0, 2.0, 100000.0)
    one = fields(BacktestConfig(signal_col="sig"))
    assert {k for k in base if base[k] != one[k]} == {"signal_col", "equals_default"}
    money = fields(BacktestConfig(initial_cash=500, commission_bps=1, slippage_bps=3))
    assert money["cost_model"] == (1.0, 3.0, 500.0)
    assert (money["initial_cash"], money["commission_bps"], money["slippage_bps"]) == (500.0, 1.0, 3.0)
    opt = fields(BacktestConfig(high_col=None, stop_loss_pct=None, low_col="lo", take_profit_pct=0.1))
    assert (opt["high_col"], opt["stop_loss_pct"], opt["low_col"], opt["take_profit_pct"]) == (None, None, "lo", 0.1)


@pytest.mark.parametrize(
    "param, text, value",
    [
        ("execution_delay", "T0", 0),
        ("execution_delay", "Same_Bar", 0),
        ("execution_delay", "nextbar", 1),
        ("signal_type", "Target", 2),
        ("signal_type", "SHARES", 0),
        ("portfolio_allocator", "SIGNAL", 1),
        ("portfolio_mode", "Shared", 1),
        ("portfolio_mode", "independent", 0),
    ],
)
def test_config_enum_aliases(fields, param, text, value):
    assert fields(BacktestConfig(**{param: text}))[param] == value


@pytest.mark.parametrize(
    "param, text, message",
    [
        ("execution_delay", "next-bar", "execution_delay must be 'same_bar' or 'next_bar', got 'next-bar'"),
        ("execution_delay", "NEXT", "execution_delay must be 'same_bar' or 'next_bar', got 'next'"),
        ("execution_delay", " next_bar", "execution_delay must be 'same_bar' or 'next_bar', got ' next_bar'"),
        ("portfolio_mode", "Books", "portfolio_mode must be 'independent_books' or 'shared_capital', got 'books'"),
        ("portfolio_allocator", "x", "portfolio_allocator must be 'equal_weight' or 'signal_weighted', got 'x'"),
        ("signal_type", "Pct", "signal_type must be 'shares', 'weight', or 'target_pct', got 'pct'"),
    ],
)
def test_config_enum_errors(param, text, message):
    with pytest.raises(ValueError) as e:
        BacktestConfig(**{param: text})
    assert str(e.value) == message


@pytest.mark.parametrize(
    "kwargs, exc, message",
    [
        ({"signal_col": None}, TypeError, "argument 'signal_col': 'NoneType' object cannot be converted to 'PyString'"),
        ({"touched_exit": 1}, TypeError, "argument 'touched_exit': 'int' object cannot be converted to 'PyBool'"),
        ({"initial_cash": None}, TypeError, "argument 'initial_cash': must be real number, not NoneType"),
        ({"risk_model": [1]}, TypeError, "argument 'risk_model': 'list' object cannot be converted to 'PyDict'"),
        ({"bogus": 1}, TypeError, "BacktestConfig.__new__() got an unexpected keyword argument 'bogus'"),
    ],
)
def test_config_argument_errors(kwargs, exc, message):
    with pytest.raises(exc) as e:
        BacktestConfig(**kwargs)
    assert str(e.value) == message


def test_config_positional_arguments(fields):
    f = fields(BacktestConfig("s", "t", "c", "h", "l", None, None, None, 1.0, 2.0, 3.0, "t0"))
    assert (f["signal_col"], f["high_col"], f["cost_model"], f["execution_delay"]) == ("s", "h", (2.0, 3.0, 1.0), 0)
    with pytest.raises(TypeError, match="takes from 0 to 22 positional arguments but 23 were given"):
        BacktestConfig(*(["x"] * 23))


DEFAULT_SCALING = (0.15, 20, 252.0, 0.0, 5.0)
NO_BLOCKS = {"vol_target": None, "inverse_vol": None, "position_limit": None, "pre_trade": None}


@pytest.mark.parametrize(
    "risk, expected",
    [
        ({}, NO_BLOCKS),
        ({"vol_target": None}, NO_BLOCKS),
        ({"vol_target": {}}, {**NO_BLOCKS, "vol_target": DEFAULT_SCALING}),
        ({"inverse_vol": {"lookback": 30, "extra": "ignored"}}, {**NO_BLOCKS, "inverse_vol": (0.15, 30, 252.0, 0.0, 5.0)}),
        ({"vol_target": {"target_annual_vol": 0.2, "max_scale": None}}, {**NO_BLOCKS, "vol_target": (0.2, 20, 252.0, 0.0, 5.0)}),
        ({"position_limit": {"max_leverage": 2}}, {**NO_BLOCKS, "position_limit": (None, 2.0)}),
        ({"pre_trade": {"max_notional": 1e6, "veto_on_breach": True}}, {**NO_BLOCKS, "pre_trade": (1e6, None, True)}),
    ],
)
def test_config_risk_model(fields, risk, expected):
    assert fields(BacktestConfig(risk_model=risk))["risk_model"] == expected
    assert fields(BacktestConfig(risk_model=None))["risk_model"] is None


KEYS = '["vol_target", "inverse_vol", "position_limit", "pre_trade"]'


@pytest.mark.parametrize(
    "risk, exc, message",
    [
        ({"Vol_Target": {}}, ValueError, "risk_model: unknown key 'Vol_Target', expected one of " + KEYS),
        # an error inside a block wins over an unknown key
        ({"vol_target": 3, "other": {}}, TypeError, "'vol_target' must be a dict, got 'int' object cannot be converted to 'PyDict'"),
        ({"vol_target": {"lookback": -1}}, OverflowError, None),
        ({"vol_target": {"lookback": 2.5}}, TypeError, "'float' object cannot be interpreted as an integer"),
        ({"pre_trade": {"veto_on_breach": 1}}, TypeError, "'int' object cannot be converted to 'PyBool'"),
        ({"position_limit": {"max_leverage": "2"}}, TypeError, "must be real number, not str"),
        ({1: {}}, TypeError, "'int' object cannot be converted to 'PyString'"),
    ],
)
def test_config_risk_model_errors(risk, exc, message):
    with pytest.raises(exc) as e:
        BacktestConfig(risk_model=risk)
    if message is not None:
        assert str(e.value) == message


@pytest.mark.parametrize(
    "policy, expected",
    [
        ({"calendar": {}}, ("calendar", 1)),
        ({"calendar": {"every_n_bars": 5}}, ("calendar", 5)),
        ({"drift": {}}, ("drift", 0.0)),
        ({"turnover": {"min_turnover": 0.25}}, ("turnover", 0.25)),
        ({"signal": None}, ("signal",)),
    ],
)
def test_config_rebalance_policy(fields, policy, expected):
    assert fields(BacktestConfig(rebalance_policy=policy))["rebalance_policy"] == expected


EXACTLY_ONE = "rebalance_policy dict must have exactly one key: 'calendar', 'drift', 'signal', or 'turnover'"


@pytest.mark.parametrize(
    "policy, exc, message",
    [
        ({}, ValueError, EXACTLY_ONE),
        ({"drift": {}, "signal": None}, ValueError, EXACTLY_ONE),
        ({"drift": 0.05}, TypeError, "'drift' must be a dict: 'float' object cannot be converted to 'PyDict'"),
        ({"calendar": None}, TypeError, "'calendar' must be a dict: 'NoneType' object cannot be converted to 'PyDict'"),
        ({"calendar": {"every_n_bars": -2}}, OverflowError, None),
        ({"Drift": {}}, ValueError,
         "rebalance_policy: unknown key 'Drift', expected one of 'calendar', 'drift', 'signal', 'turnover'"),
    ],
)
def test_config_rebalance_errors(policy, exc, message):
    with pytest.raises(exc) as e:
        BacktestConfig(rebalance_policy=policy)
    if message is not None:
        assert str(e.value) == message


def test_config_errors_come_in_step_order():
    with pytest.raises(ValueError, match="risk_model: unknown key"):
        BacktestConfig(execution_delay="never", risk_model={"x": {}})
    with pytest.raises(TypeError, match="argument 'touched_exit'"):
        BacktestConfig(touched_exit="yes", risk_model={"x": {}})


# ---- engine --------------------------------------------------------------------


def test_engine_configuration_sources(fields):
    for engine in (BacktestEngine(), BacktestEngine(None), BacktestEngine(config=BacktestConfig()),
                   BacktestEngine.with_default_costs()):
        assert fields(engine)["equals_default"]
    cfg = BacktestConfig(signal_col="s")
    assert fields(BacktestEngine(cfg))["signal_col"] == "s"
    report = example_engine().backtest_with_report(example_frame())
    for bad, name in (({}, "dict"), (report, "BacktestReport")):
        with pytest.raises(TypeError) as e:
            BacktestEngine(bad)
        assert str(e.value) == f"argument 'config': '{name}' object cannot be converted to 'BacktestConfig'"


def test_single_book_example():
    r = example_engine().run(example_frame())
    trades = r.trades
    assert trades.columns == ["trade_id", "side", "entry_ts", "entry_price", "entry_fill_price", "exit_ts",
                              "exit_price", "exit_fill_price", "quantity", "pnl_net"]
    assert trades.dtypes == [pl.UInt32, pl.Int8, pl.Int64] + [pl.Float64] * 2 + [pl.Int64] + [pl.Float64] * 4
    row = trades.row(0, named=True)
    assert (row["trade_id"], row["side"], row["entry_ts"], row["exit_ts"], row["quantity"]) == (1, 1, 0, 1, 10.0)
    assert row["pnl_net"] == pytest.approx(19.88, abs=1e-9)
    eq = r.equity_curve
    assert eq.columns == ["ts", "equity", "cash", "position", "close"]
    assert eq["equity"].to_list() == pytest.approx([499.9, 519.78], abs=1e-9)
    assert eq["cash"].to_list() == pytest.approx([399.9, 519.78], abs=1e-9)
    assert eq["position"].to_list() == [10.0, 0.0]
    stats = r.stats()
    assert sorted(stats) == ["final_equity", "initial_cash", "net_pnl", "num_trades", "total_return"]
    assert stats["final_equity"] == pytest.approx(519.78, abs=1e-9)
    assert stats["net_pnl"] == pytest.approx(19.78, abs=1e-9)
    assert stats["num_trades"] == 1.0 and isinstance(stats["num_trades"], float)
    m = example_engine().run_metrics_only(example_frame())
    assert list(m) == ["num_trades", "win_rate", "profit_factor", "max_drawdown_pct", "cagr", "sharpe_ratio",
                       "sortino_ratio", "total_return", "final_equity", "avg_trade_pnl"]
    same(m, r.metrics())


def test_datetime_timestamps_come_back_as_unix_seconds():
    df = pl.DataFrame({
        "timestamp": pl.Series([1_700_000_000_000, 1_700_000_060_000]).cast(pl.Datetime("ms")),
        "close": [10.0, 12.0], "signal": [2.0, 2.0],
    })
    r = example_engine().run(df)
    assert r.equity_curve["ts"].to_list() == [1_700_000_000, 1_700_000_060]
    assert r.trades["exit_ts"].to_list() == [None]  # still open


def test_engine_error_mapping():
    engine = example_engine()
    class StreamOnly:  # an Arrow stream but no write_ipc: not a frame
        def __arrow_c_stream__(self, requested_schema=None):
            return example_frame().__arrow_c_stream__()

    for not_a_frame in ({"close": [1.0]}, [1, 2], example_frame()["close"], StreamOnly()):
        with pytest.raises(AttributeError, match="write_ipc"):
            engine.run(not_a_frame)
    with pytest.raises(KeyError) as e:
        engine.run(example_frame().drop("signal"))
    assert e.value.args == ("signal",)
    with pytest.raises(TypeError) as e:
        engine.run(example_frame().with_columns(pl.col("signal").cast(pl.Int64)))
    assert str(e.value) == "invalid dtype for column 'signal': expected Boolean or Float64, got Int64"
    with pytest.raises(ValueError, match="^Invalid input: empty dataframe$"):
        engine.backtest_with_report(example_frame().clear())
    # a failed call leaves nothing behind
    same(engine.run(example_frame()).stats(), example_engine().run(example_frame()).stats())
    with pytest.raises(TypeError, match=r"run\(\) missing 1 required positional argument: 'df'"):
        engine.run()


@pytest.mark.parametrize(
    "kind, exc, args",
    [
        (0, ValueError, ("could not find column",)),  # the frame engine's own text, no prefix
        (1, ValueError, ("Invalid input: empty dataframe",)),
        (2, KeyError, ("close",)),
        (3, TypeError, ("invalid dtype for column 'ts': expected Datetime or Int64, got String",)),
        (4, RuntimeError, ("equity length mismatch",)),
        (5, ValueError, ("Data must be sorted by timestamp (and symbol for multi-symbol runs)",)),
    ],
)
def test_error_mapping_of_every_kind(kind, exc, args):
    fn = ctypes.PyDLL(_lib.__file__).norvalis_backtest_raise_error
    fn.argtypes = [ctypes.c_int]
    fn.restype = ctypes.py_object
    with pytest.raises(exc) as e:
        fn(kind)
    assert type(e.value) is exc and e.value.args == args


@pytest.mark.parametrize("symbol_col", [None, "sym"])
@pytest.mark.parametrize("datetime", [False, True])
def test_unsorted_timestamps_are_refused_by_every_run(symbol_col, datetime):
    def run(ts, entry="run"):
        df = pl.DataFrame({"timestamp": ts, "close": [10.0 + i for i in range(len(ts))], "signal": [1.0] * len(ts),
                           "sym": ["a"] * len(ts)})
        if datetime:
            df = df.with_columns((pl.col("timestamp") * 1000).cast(pl.Datetime("ms")))
        return getattr(BacktestEngine(BacktestConfig(symbol_col=symbol_col)), entry)(df)

    for entry in ("run", "run_metrics_only", "backtest_with_report"):
        with pytest.raises(ValueError) as e:
            run([5, 3, 9, 1, 0, 2], entry)  # one book would give a trade exiting before it entered
        assert str(e.value) == "Data must be sorted by timestamp (and symbol for multi-symbol runs)"
    if symbol_col:
        # Repeated rows of one symbol pass the sort check.
        trades = run([0, 1, 1, 2]).trades
        assert trades["entry_ts"].to_list() == [1] and trades["exit_ts"].to_list() == [None]
    else:
        # A single book takes one bar per timestamp.
        with pytest.raises(ValueError, match=r"^Invalid input: timestamp column 'timestamp', rows 1 and 2: .* repeats"):
            run([0, 1, 1, 2])


# ---- touched stops ---------------------------------------------------------------

# Entry at the close of bar 0 (100), no costs; then the stops judged on each
# later bar's range. Exit bar and price as vectorbt 1.2.0 gives them
# (Portfolio.from_signals with open, high, low, sl_stop / tp_stop /
# sl_stop with sl_trail, size 1, no fees or slippage): a bar that opens
# beyond the level fills at the open, one that reaches it inside the bar at
# the level. The trailing bars keep their lows clear of the level raised on
# the same bar, where the two disagree on the order of update and test.
GAP_CASES = [
    # name, side, stops, open, high, low, close, (exit bar, exit price)
    ("long sl gap", 1, {"stop_loss_pct": 0.05}, [100, 90], [100, 92], [100, 88], [100, 91], (1, 90.0)),
    ("long sl touch", 1, {"stop_loss_pct": 0.05}, [100, 99], [100, 100], [100, 94], [100, 96], (1, 95.0)),
    ("long tp gap", 1, {"take_profit_pct": 0.1}, [100, 115], [100, 118], [100, 113], [100, 116], (1, 115.0)),
    ("long tp touch", 1, {"take_profit_pct": 0.1}, [100, 101], [100, 111], [100, 100], [100, 105],
     (1, 110.00000000000001)),
    ("short sl gap", -1, {"stop_loss_pct": 0.05}, [100, 110], [100, 112], [100, 108], [100, 111], (1, 110.0)),
    ("short sl touch", -1, {"stop_loss_pct": 0.05}, [100, 101], [100, 106], [100, 100], [100, 103], (1, 105.0)),
    ("short tp gap", -1, {"take_profit_pct": 0.1}, [100, 85], [100, 87], [100, 84], [100, 86], (1, 85.0)),
    ("short tp touch", -1, {"take_profit_pct": 0.1}, [100, 99], [100, 100], [100, 89], [100, 95], (1, 90.0)),
    ("long trailing gap", 1, {"trailing_stop_pct": 0.1}, [100, 110, 95], [100, 120, 96], [100, 109, 94],
     [100, 115, 95], (2, 95.0)),
    ("long trailing touch", 1, {"trailing_stop_pct": 0.1}, [100, 110, 112], [100, 120, 113], [100, 109, 105],
     [100, 115, 110], (2, 108.0)),
    ("short trailing gap", -1, {"trailing_stop_pct": 0.1}, [100, 90, 105], [100, 87, 106], [100, 80, 104],
     [100, 85, 105], (2, 105.0)),
    ("short trailing touch", -1, {"trailing_stop_pct": 0.1}, [100, 90, 87], [100, 87, 90], [100, 80, 86],
     [100, 85, 86], (2, 88.0)),
    # The stop-loss comes first even when the bar opened above the target.
    ("long sl before a tp gap", 1, {"stop_loss_pct": 0.05, "take_profit_pct": 0.1}, [100, 115], [100, 118],
     [100, 90], [100, 100], (1, 95.0)),
]


def touched_run(side, stops, o, h, lo, c, **kw):
    df = pl.DataFrame({"timestamp": list(range(len(c))), "open": o, "high": h, "low": lo, "close": c,
                       "signal": [float(side)] * len(c), "sym": ["X"] * len(c)})
    df = df.cast({k: pl.Float64 for k in ("open", "high", "low", "close")})
    config = BacktestConfig(commission_bps=0.0, slippage_bps=0.0, execution_delay="same_bar", touched_exit=True,
                            high_col="high", low_col="low", **stops, **kw)
    return BacktestEngine(config).run(df).trades.row(0, named=True)


@pytest.mark.parametrize("name, side, stops, o, h, lo, c, expected", GAP_CASES, ids=[c[0] for c in GAP_CASES])
def test_touched_stops_fill_at_the_open_of_a_gap(name, side, stops, o, h, lo, c, expected):
    for books in ({}, {"symbol_col": "sym"}, {"symbol_col": "sym", "portfolio_mode": "shared_capital"}):
        t = touched_run(side, stops, o, h, lo, c, open_col="open", **books)
        assert (t["side"], t["exit_ts"], t["exit_price"]) == (side, *expected), books
    # Without an open the bar's own end nearest the level stands in for it:
    # a gap exits at the high (long stop, short target) or the low, never
    # outside the bar.
    t = touched_run(side, stops, o, h, lo, c)
    bar = expected[0]
    assert lo[bar] <= t["exit_price"] <= h[bar]
    if "gap" in name and "before" not in name:
        assert t["exit_price"] in (h[bar], lo[bar])
    else:
        assert t["exit_price"] == expected[1]


def test_the_open_column_is_read_only_for_touched_exits():
    df = pl.DataFrame({"timestamp": [0, 1], "high": [1.0, 1.0], "low": [1.0, 1.0], "close": [1.0, 1.0],
                       "signal": [0.0, 0.0]})
    config = dict(high_col="high", low_col="low", open_col="open")
    BacktestEngine(BacktestConfig(**config)).run(df)  # not read
    with pytest.raises(KeyError) as e:
        BacktestEngine(BacktestConfig(touched_exit=True, **config)).run(df)
    assert e.value.args == ("open",)


# ---- frames ----------------------------------------------------------------------


class IpcOnly:
    """A frame-like object without an Arrow stream: only write_ipc."""

    def __init__(self, df, compression="uncompressed", garbage=False, as_str=False):
        self.df, self.compression, self.garbage, self.as_str = df, compression, garbage, as_str

    def write_ipc(self, buf):
        if self.garbage:
            buf.write(b"not an arrow file")
        else:
            self.df.write_ipc(buf, compression=self.compression)
        if self.as_str:
            buf.getvalue = lambda: "text"


@pytest.mark.parametrize("compression", ["uncompressed", "zstd", "lz4"])
def test_ipc_route_reads_like_the_stream(compression):
    got = example_engine().run(IpcOnly(example_frame(), compression))
    same(got.stats(), example_engine().run(example_frame()).stats())


def frame_variants():
    """The example frame as several chunks, as a slice with an offset, and
    with extra columns of types the engine never reads."""
    import datetime as dt

    base = example_frame()
    before = pl.DataFrame({"timestamp": [-5], "close": [1.0], "signal": [0.0]})
    yield pl.concat([base.slice(0, 1), base.slice(1, 1)], rechunk=False)
    yield pl.concat([before, base]).slice(1)
    yield base.with_columns(
        lists=pl.Series([[1, 2], [3]]), cat=pl.Series(["a", "b"]).cast(pl.Categorical),
        day=pl.Series([dt.date(2020, 1, 1)] * 2), nothing=pl.lit(None), raw=pl.Series([b"x", b"y"]),
        nested=pl.struct(pl.col("close").alias("x")), text=pl.Series(["a long string value here", None]),
    )


def test_stream_import_of_chunked_sliced_and_wide_frames():
    want = example_engine().run(example_frame())
    frames = list(frame_variants())
    assert frames[0].n_chunks() == 2
    for df in frames:
        got = example_engine().run(df)
        same(got.stats(), want.stats())
        assert got.trades.equals(want.trades) and got.equity_curve.equals(want.equity_curve)


def test_ipc_route_errors():
    with pytest.raises(ValueError):
        example_engine().run(IpcOnly(example_frame(), garbage=True))
    with pytest.raises(TypeError, match="'str' object cannot be converted to 'PyBytes'"):
        example_engine().run(IpcOnly(example_frame(), as_str=True))

    class Broken:
        def write_ipc(self, buf):
            raise RuntimeError("disk on fire")

    with pytest.raises(RuntimeError, match="disk on fire"):
        example_engine().run(Broken())


# Run in a child: before the bytes were checked, a corrupted file made the
# frame engine's reader panic (printing a backtrace) or abort the process.
CORRUPTED_IPC = r"""
import io, random, struct, sys
import polars as pl
from norvalis._lib import _backtest as bt

class Raw:
    def __init__(self, data):
        self.data = data
    def write_ipc(self, buf):
        buf.write(self.data)

def ipc(df, compression="uncompressed"):
    buf = io.BytesIO()
    df.write_ipc(buf, compression=compression)
    return buf.getvalue()

def replaced(data, old, new, start=0):
    at = data.index(old, start)
    return data[:at] + new + data[at + len(old):]

def first_batch_block(data):
    # Footer (a flatbuffer) -> field 3, its record batch blocks: position of
    # the first (offset, metadata length, body length).
    u16, u32, i32 = (lambda f: lambda p: struct.unpack_from(f, data, p)[0])("<H"), \
        (lambda p: struct.unpack_from("<I", data, p)[0]), (lambda p: struct.unpack_from("<i", data, p)[0])
    footer = len(data) - 10 - i32(len(data) - 10)
    root = footer + u32(footer)
    vtable = root - i32(root)
    field = root + u16(vtable + 4 + 2 * 3)
    return field + u32(field) + 4

def body_start(data):
    block = first_batch_block(data)
    offset, meta = struct.unpack_from("<qi", data, block)
    return offset + meta

n = 40
df = pl.DataFrame({
    "timestamp": list(range(n)), "close": [100.0 + i for i in range(n)], "signal": [1.0, None] * (n // 2),
    "col_a": ["abcdefghijklmnopqrstuvwxyz%d" % i for i in range(n)], "col_b": [True] * n,
    "cat": pl.Series(["u", "v"] * (n // 2), dtype=pl.Categorical),
    "zoned": pl.Series(range(n)).cast(pl.Datetime("ms", "UTC")),
})
plain, packed = ipc(df), ipc(df, "zstd")
block = first_batch_block(plain)
footer = len(plain) - 10 - struct.unpack_from("<i", plain, len(plain) - 10)[0]  # its schema is the one read
view = plain.index(struct.pack("<i", 27) + b"abcd", body_start(plain))
cases = {
    "a block past the end": plain[:block] + struct.pack("<q", 1 << 40) + plain[block + 8:],
    "a compressed length of a petabyte": replaced(packed, struct.pack("<q", 8 * n), struct.pack("<q", 1 << 50),
                                                   body_start(packed)),
    "a string view past its data": plain[:view + 12] + struct.pack("<i", 1 << 20) + plain[view + 16:],
    "two columns of one name": replaced(plain, b"col_b", b"col_a", footer),
    "categorical metadata": replaced(plain, b"0;0;u32;", b"x;0;u32;", footer),
    "an unknown time zone": replaced(plain, b"UTC", b"XYZ", footer),
    "not arrow": b"ARROW1 but not really",
}
engine = bt.BacktestEngine(bt.BacktestConfig(signal_col="absent"))
for name, data in cases.items():
    try:
        engine.run(Raw(data))
    except KeyError:
        print(name, "|read")
    except ValueError as e:
        print(name, "|" + str(e).splitlines()[0])
bars = pl.DataFrame({"timestamp": [0], "open": [1.0], "high": [1.0], "low": [1.0], "close": [1.0]})
try:
    bt.order_backtest_py(bars, Raw(cases["two columns of one name"]))
except ValueError as e:
    print("orders |" + str(e))

# Random damage: every outcome a frame or a ValueError naming it.
rng, kinds = random.Random(7), set()
for k in range(300):
    data = bytearray(rng.choice([plain, packed, ipc(df, "lz4")]))
    for _ in range(rng.randint(1, 6)):
        data[rng.randrange(len(data))] = rng.randrange(256)
    try:
        engine.run(Raw(bytes(data)))
    except KeyError:
        kinds.add("read")
    except ValueError as e:
        assert str(e).startswith("argument 'df': "), e
        kinds.add("refused")
print("fuzz |" + ",".join(sorted(kinds)))
"""


def test_corrupted_ipc_bytes_are_refused_naming_the_frame_without_a_panic():
    done = subprocess.run([sys.executable, "-c", CORRUPTED_IPC], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0 and done.stderr == "", done.stderr[-3000:]
    got = dict(line.split(" |", 1) for line in done.stdout.splitlines())
    checked = "argument 'df': not a readable Arrow IPC file: "
    assert got == {
        "a block past the end": checked + "record batch 0: a block (offset 1099511627776, metadata 464, body 3392) "
                                          "outside the file",
        "a compressed length of a petabyte": got["a compressed length of a petabyte"],
        "a string view past its data": checked + "record batch 0: column 'col_a': a view outside its data buffers",
        "two columns of one name": checked + "the schema: two fields named 'col_a'",
        "categorical metadata": checked + "column 'cat': its _PL_CATEGORICAL2 metadata cannot be parsed",
        "an unknown time zone": got["an unknown time zone"],
        "not arrow": checked + "no Arrow file magic at its start and end",
        "orders": "argument 'orders': not a readable Arrow IPC file: the schema: two fields named 'col_a'",
        "fuzz": "read,refused",
    }
    assert re.fullmatch(checked + r"record batch 0: buffer \d+: 1125899906842624 bytes from \d+ compressed",
                        got["a compressed length of a petabyte"])
    assert got["an unknown time zone"].startswith("argument 'df': unable to parse time zone: 'XYZ'")


def test_result_frames_are_new_objects_with_all_columns():
    r = BacktestEngine().run(pl.DataFrame({"timestamp": [0, 1], "close": [1.0, 2.0], "signal": [0.0, 0.0]}))
    a, b = r.trades, r.trades
    assert a is not b and a.equals(b)
    assert a.shape == (0, 10)
    assert a.schema == {"trade_id": pl.UInt32, "side": pl.Int8, "entry_ts": pl.Int64, "entry_price": pl.Float64,
                        "entry_fill_price": pl.Float64, "exit_ts": pl.Int64, "exit_price": pl.Float64,
                        "exit_fill_price": pl.Float64, "quantity": pl.Float64, "pnl_net": pl.Float64}
    # the exported frame outlives the result object that produced it
    eq = BacktestEngine().run(pl.DataFrame({"timestamp": [0, 1], "close": [1.0, 2.0], "signal": [0.0, 0.0]})).equity_curve
    assert eq["equity"].to_list() == [100000.0, 100000.0]


# ---- result and report ---------------------------------------------------------------


def test_result_and_report_agree():
    engine = example_engine()
    result, report = engine.run(example_frame()), engine.backtest_with_report(example_frame())
    same(result.metrics(), report.metrics())
    same(result.metrics(), result.metrics())
    same(result.stats(), report.stats())
    ext = report.extended_metrics()
    assert list(ext)[10:] == ["calmar_ratio", "var_95", "cvar_95", "diagnostics", "benchmark"]
    assert ext["benchmark"] is None and result.extended_metrics()["benchmark"] is None
    diag = result.diagnostics()
    assert list(diag) == ["low_sample_size", "num_trades", "min_trades_for_reliable_ratios", "undefined_metrics",
                          "warnings"]
    assert (diag["low_sample_size"], diag["num_trades"], diag["min_trades_for_reliable_ratios"]) == (True, 1, 30)
    assert diag == report.diagnostics() == ext["diagnostics"]
    r1, r2 = report.result, report.result
    assert r1 is not r2 and type(r1) is bt.BacktestResult
    same(r1.stats(), report.stats())
    assert report.trades.equals(result.trades) and report.equity_curve.equals(result.equity_curve)


def test_metrics_with_benchmark():
    closes = [10.0, 11.0, 10.5, 12.0, 11.0, 12.5]
    df = pl.DataFrame({"timestamp": list(range(6)), "close": closes, "signal": [5.0] * 5 + [0.0]})
    result = example_engine().run(df)
    report = example_engine().backtest_with_report(df)
    varying = [0.01, -0.02, 0.015, 0.0, 0.03]
    for obj in (result, report):
        assert obj.metrics_with_benchmark([0.01] * 5)["benchmark"] is None
        assert obj.metrics_with_benchmark([0.01])["benchmark"] is None
        b = obj.metrics_with_benchmark(benchmark_returns=varying)["benchmark"]
        assert list(b) == ["alpha", "beta", "cumulative_return", "benchmark_cumulative_return",
                           "excess_cumulative_return"]
        assert all(isinstance(v, float) for v in b.values())
        with pytest.raises(TypeError, match="^argument 'benchmark_returns': "):
            obj.metrics_with_benchmark("0.01")


def test_module_surface():
    assert bt.__all__[:4] == ["BacktestConfig", "BacktestEngine", "BacktestResult", "BacktestReport"]
    for cls in (bt.BacktestResult, bt.BacktestReport):
        with pytest.raises(TypeError, match=f"^No constructor defined for {cls.__name__}$"):
            cls()
    assert BacktestEngine.__text_signature__ == "(config=None)"
    assert BacktestEngine.run.__text_signature__ == "($self, df)"
    assert bt.BacktestReport.save_html.__text_signature__.startswith("($self, path, title=None")
    assert bt.BacktestReport.to_html.__doc__.endswith("adds a Benchmark-Relative section when supplied.")
