"""Option functions of norvalis._norvalis and the options_* column plugins."""

import math
import struct
import sys

import polars as pl
import pytest

from norvalis import _lib
from norvalis.plugins import plugin
from _support import raw_plugin, same

nv = _lib._norvalis
NAN = float("nan")
DBL_MAX = sys.float_info.max
KWARGS_TAIL = "'\n\nCheck: registration of kwargs in the plugin."

FUNCTIONS = [
    ("bs_call_price", "(s, k, r, t, sigma)"),
    ("bs_put_price", "(s, k, r, t, sigma)"),
    ("bs_delta", "(s, k, r, t, sigma, is_call)"),
    ("bs_gamma", "(s, k, r, t, sigma)"),
    ("bs_theta", "(s, k, r, t, sigma, is_call)"),
    ("bs_vega", "(s, k, r, t, sigma)"),
    ("bs_rho", "(s, k, r, t, sigma, is_call)"),
    ("implied_vol", "(market_price, s, k, r, t, is_call)"),
    ("max_pain", "(strikes, ce_oi, pe_oi, lot_size)"),
    ("strike_pcr", "(ce_oi, pe_oi)"),
    ("chain_pcr", "(ce_oi, pe_oi)"),
    ("oi_zones", "(strikes, ce_oi, pe_oi, n)"),
    ("gex_per_strike", "(spot, strikes, ce_gamma, pe_gamma, ce_oi, pe_oi, lot_size)"),
    ("gex_flip_strike", "(strikes, net_gex)"),
    ("atm_straddle", "(spot, strikes, ce_ltp, pe_ltp)"),
    ("synthetic_futures", "(strikes, ce_ltp, pe_ltp)"),
    ("moneyness", "(spot, strike)"),
    ("nse_lot_size", "(symbol)"),
    ("nse_risk_free_rate", "()"),
]


def test_registered_in_order_with_their_signatures():
    names = [n for n in nv.__all__ if n in dict(FUNCTIONS)]
    assert names == [n for n, _ in FUNCTIONS]
    for name, sig in FUNCTIONS:
        fn = getattr(nv, name)
        assert fn.__text_signature__ == sig
        assert fn.__doc__ is None
    assert nv.bs_delta(s=100, k=100, r=0.05, t=1, sigma=0.2, is_call=True) == nv.bs_delta(100, 100, 0.05, 1, 0.2, True)


def test_black_scholes_worked_example():
    a = (100, 100, 0.05, 1, 0.2)
    assert nv.bs_call_price(*a) == pytest.approx(10.450583572185568, rel=1e-14)
    assert nv.bs_put_price(*a) == pytest.approx(5.573526022256968, rel=1e-14)
    assert nv.bs_delta(*a, True) == pytest.approx(0.6368306511756191, rel=1e-14)
    assert nv.bs_delta(*a, False) == pytest.approx(-0.3631693488243809, rel=1e-14)
    assert nv.bs_gamma(*a) == pytest.approx(0.01876201734584689, rel=1e-14)
    assert nv.bs_vega(*a) == pytest.approx(37.524034691693785, rel=1e-14)
    assert nv.bs_theta(*a, True) == pytest.approx(-0.017572678209419716, rel=1e-14)
    assert nv.bs_theta(*a, False) == pytest.approx(-0.004542138147766098, rel=1e-14)
    assert nv.bs_rho(*a, True) == pytest.approx(53.23248154537634, rel=1e-14)
    assert nv.bs_rho(*a, False) == pytest.approx(-41.89046090469506, rel=1e-14)
    # Guards: gamma tests s, vega does not.
    assert nv.bs_gamma(0, 100, 0.05, 1, 0.2) == 0.0
    assert nv.bs_vega(-1, 100, 0.05, 0, 0.2) == 0.0
    assert math.isnan(nv.bs_vega(-1, 100, 0.05, 1, 0.2))


def test_implied_vol():
    price = nv.bs_call_price(100, 100, 0.05, 1, 0.2)
    assert nv.implied_vol(price, 100, 100, 0.05, 1, True) == pytest.approx(0.2, abs=1e-12)
    put = nv.bs_put_price(21500, 22000, 0.065, 5 / 365, 0.14)
    assert nv.implied_vol(put, 21500, 22000, 0.065, 5 / 365, False) == pytest.approx(0.14, rel=1e-12)
    assert nv.implied_vol(price, 100, 100, 0.05, 0, True) is None
    assert nv.implied_vol(price, 100, 100, 0.05, -1, True) is None
    assert nv.implied_vol(100.0, 100, 90, 0.05, 1, True) is None  # reaches the forward
    assert nv.implied_vol(10.0, 100, 90, 0.0, 1, True) == 0.0  # the intrinsic value
    # Below the intrinsic value there is no volatility, whatever t is.
    for t in (0.5, 1.0, 2.0, 100.0):
        assert nv.implied_vol(5.0, 100, 90, 0.0, t, True) is None
    assert math.isnan(nv.implied_vol(NAN, 100, 90, 0.0, 1.0, True))
    assert math.isnan(nv.implied_vol(5.0, 100, 90, 0.0, NAN, True))


def test_chain_functions():
    assert nv.max_pain([100, 110, 120], [10, 10, 10], [10, 10, 10], 1) == 110.0
    assert nv.max_pain([100, 110, 120], [0, 0, 0], [0, 0, 0], 1) == 100.0
    assert nv.max_pain([], [], [], 1) == 0.0
    assert nv.chain_pcr([100, 200], [150]) == 0.5
    assert nv.chain_pcr([], [5]) == 0.0
    assert nv.strike_pcr([0, 10, 20], [5, 5]) == [0.0, 0.5]
    zones = nv.oi_zones([100, 110, 120], [5, 9, 9], [7, 1, 3], 2)
    assert type(zones).__name__ == "OiZonesResult"
    assert (zones.resistance_strikes, zones.support_strikes) == ([110.0, 120.0], [100.0, 120.0])
    zones.resistance_strikes.append(1.0)
    assert zones.resistance_strikes == [110.0, 120.0]
    (g,) = nv.gex_per_strike(100, [1], [0.01], [0.02], [1000], [500], 50)
    assert type(g).__name__ == "GexResult"
    assert (g.ce_gex, g.pe_gex, g.net_gex) == (500.0, -500.0, 0.0)
    assert nv.synthetic_futures([100, 110], [12, 5], [2, 6]) == [110.0, 109.0]


def test_straddle_flip_moneyness_and_constants():
    s = nv.atm_straddle(105, [100, 110], [6, 2], [4, 9])
    assert (s.atm_strike, s.straddle_premium, s.implied_move_pct) == (100.0, 10.0, 10 / 105 * 100)
    e = nv.atm_straddle(105, [], [], [])
    assert (e.atm_strike, e.straddle_premium, e.implied_move_pct) == (0.0, 0.0, 0.0)
    assert nv.atm_straddle(101, [NAN, 100], [0, 1], [0, 2]).atm_strike == 100.0
    assert nv.gex_flip_strike([100, 110, 120, 130], [5, 3, -2, -4]) == 110.0
    assert nv.gex_flip_strike([100, 110, 120], [-1, 0, 1]) is None
    assert nv.gex_flip_strike([100], [1]) is None
    assert nv.gex_flip_strike([100, 110, 120], [NAN, 1, -1]) == 110.0
    assert [nv.moneyness(100, k) for k in (99.8, 99.79, 100.21, 100.2)] == ["ATM", "ITM", "OTM", "ATM"]
    assert nv.moneyness(-100, -100) == "ITM"  # both tests hold: ITM wins
    assert nv.moneyness(NAN, 100) == "ATM"
    assert nv.nse_lot_size("banknifty") == 15
    assert nv.nse_lot_size("NIFTY") == 50
    assert nv.nse_lot_size("NIFTY 50") is None
    assert nv.nse_lot_size(" NIFTY") is None
    assert nv.nse_lot_size("RELIANCE") is None
    assert nv.nse_lot_size("\udcff") is None
    assert nv.nse_risk_free_rate() == 0.065


def test_upper_casing_agrees_with_python():
    # Every character outside ASCII whose upper case is ASCII text.
    specials = [chr(c) for c in range(0x80, 0x10000) if not 0xD800 <= c < 0xE000 and chr(c).upper().isascii()]
    assert len(specials) == 10
    for sym in ["nıfty", "ſenſex", "ﬁnnifty", "baNKNIFTY", "NİFTY", "midcpnifty"]:
        want = {"NIFTY": 50, "BANKNIFTY": 15, "FINNIFTY": 40, "MIDCPNIFTY": 75, "SENSEX": 10}.get(sym.upper())
        assert nv.nse_lot_size(sym) == want, sym


@pytest.mark.parametrize(
    "call,exc,text",
    [
        (lambda: nv.bs_delta(100, 100, 0.05, 1, 0.2, 1), TypeError, "argument 'is_call'"),
        (lambda: nv.oi_zones([1], [1], [1], -1), OverflowError, None),
        (lambda: nv.chain_pcr([1.5], [2]), TypeError, "argument 'ce_oi'"),
        (lambda: nv.chain_pcr([1], [None]), TypeError, "argument 'pe_oi'"),
        (lambda: nv.chain_pcr([2**64], [1]), OverflowError, None),
        (lambda: nv.max_pain([1], [1], [1], 2**32), OverflowError, None),
        (lambda: nv.strike_pcr("12", [1]), TypeError, "argument 'ce_oi'"),
        (lambda: nv.nse_lot_size(5), TypeError, "argument 'symbol'"),
        (lambda: nv.nse_risk_free_rate(1), TypeError, "takes no arguments"),
        (lambda: nv.bs_call_price(100, 100, 0.05, 1), TypeError, "missing 1 required positional argument: 'sigma'"),
        (lambda: nv.bs_call_price("x", 100, 0.05, 1, 0.2), TypeError, "argument 's'"),
    ],
)
def test_argument_errors(call, exc, text):
    with pytest.raises(exc) as e:
        call()
    if text:
        assert text in str(e.value)


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: nv.max_pain([100, 110, 120], [1], [1, 1, 1], 1), "max_pain: argument 'ce_oi' has 1 entry, expected 3"),
        # Refused whether or not the computation would have read the missing entry.
        (lambda: nv.max_pain([100, 110], [1], [1, 1], 1), "max_pain: argument 'ce_oi' has 1 entry, expected 2"),
        (lambda: nv.max_pain([100, 110], [1, 1], [1], 1), "max_pain: argument 'pe_oi' has 1 entry, expected 2"),
        (lambda: nv.max_pain([100], [], [], 1), "max_pain: argument 'ce_oi' has 0 entries, expected 1"),
        (lambda: nv.max_pain([], [1], [], 1), "max_pain: argument 'ce_oi' has 1 entry, expected 0"),
        (lambda: nv.atm_straddle(100, [100, 110], [1, 2], []), "atm_straddle: argument 'pe_ltp' has 0 entries"),
        (lambda: nv.atm_straddle(100, [], [1], []), "atm_straddle: argument 'ce_ltp' has 1 entry, expected 0"),
        (lambda: nv.gex_flip_strike([100, 110], []), "gex_flip_strike: argument 'net_gex' has 0 entries, expected 2"),
        (lambda: nv.gex_flip_strike([100, 110], [1, 1, 1, -1]), "gex_flip_strike: argument 'net_gex' has 4 entries"),
        (lambda: nv.gex_per_strike(100, [1, 2], [0.1, 0.1], [0.1, 0.1], [1], [1, 1], 1),
         "gex_per_strike: argument 'ce_oi' has 1 entry, expected 2"),
        (lambda: nv.gex_per_strike(100, [1, 2], [0.1, 0.1, 0.1], [0.1], [1], [1, 1], 1),
         "gex_per_strike: argument 'ce_gamma' has 3 entries, expected 2"),
        (lambda: nv.synthetic_futures([1, 2], [1, 1], [1]), "synthetic_futures: argument 'pe_ltp' has 1 entry"),
        (lambda: nv.synthetic_futures([1, 2], [1, 1, 1], [1, 1]), "synthetic_futures: argument 'ce_ltp' has 3 entries"),
    ],
)
def test_per_strike_lists_of_another_length_are_refused(call, text):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value).startswith(text)
    assert str(e.value).endswith("(one per strike)")


# ---------------------------------------------------------------- plugins

PRICE = {"k": [100.0], "r": [0.05], "t": [1.0], "sigma": [0.2]}
GREEK_COLS = ["k", "sigma", "r", "t"]
PRICE_COLS = ["k", "r", "t", "sigma"]


@pytest.mark.parametrize(
    "name,cols,call,fn",
    [
        ("options_bs_call_price", PRICE_COLS, False, lambda s, k, r, t, v, c: nv.bs_call_price(s, k, r, t, v)),
        ("options_bs_put_price", PRICE_COLS, False, lambda s, k, r, t, v, c: nv.bs_put_price(s, k, r, t, v)),
        ("options_bs_delta", GREEK_COLS, True, nv.bs_delta),
        ("options_bs_delta", GREEK_COLS, False, nv.bs_delta),
        ("options_bs_gamma", GREEK_COLS, None, lambda s, k, r, t, v, c: nv.bs_gamma(s, k, r, t, v)),
        ("options_bs_vega", GREEK_COLS, None, lambda s, k, r, t, v, c: nv.bs_vega(s, k, r, t, v)),
        ("options_bs_theta", GREEK_COLS, False, nv.bs_theta),
        ("options_bs_rho", GREEK_COLS, True, nv.bs_rho),
    ],
)
def test_pricing_plugins_match_the_functions(name, cols, call, fn):
    rows = {
        "k": [100.0, 90.0, 120.0, 100.0, 100.0, 100.0, None],
        "r": [0.05, 0.065, 0.0, 0.05, 0.05, NAN, 0.05],
        "t": [1.0, 0.02, 3.0, 0.0, 0.0, 0.0, 1.0],
        "sigma": [0.2, 0.15, 0.4, 0.2, NAN, 0.2, 0.2],
    }
    kwargs = {"spot": 100} if call is None else {"spot": 100, "is_call": call}
    out = pl.DataFrame(rows).select(raw_plugin(name, *cols, **kwargs))  # price plugins ignore is_call
    assert out.columns == [cols[0]] and out.dtypes == [pl.Float64]
    want = [fn(100.0, k, r, t, v, call) for k, r, t, v in zip(*(rows[c][:4] for c in PRICE_COLS))]
    # t = 0 gives the guard's value; a NaN anywhere gives NaN, a null null.
    same(out[cols[0]].to_list(), want + [NAN, NAN, None], rel=0, abs=0)


def test_a_one_row_column_is_a_literal_and_other_lengths_are_refused():
    price = nv.bs_call_price(100, 100, 0.05, 1, 0.2)
    out = pl.select(plugin("options_bs_call_price", pl.lit(pl.Series("k", [100.0] * 3)), pl.lit(0.05), pl.lit(1.0),
                           pl.lit(pl.Series("sigma", [0.2] * 3)), spot=100.0))
    assert out.columns == ["k"] and out["k"].to_list() == [price] * 3
    with pytest.raises(pl.exceptions.ComputeError, match="lengths 5, 4, 4, 3: "):
        pl.select(plugin("options_bs_call_price", *(pl.lit(pl.Series(c, [1.0] * n)) for c, n in zip("krts", (5, 4, 4, 3))),
                         spot=100.0))


def test_implied_vol_plugin():
    prices = [nv.bs_call_price(100, 100, 0.05, 1, 0.2), nv.bs_call_price(100, 100, 0.05, 0.5, 0.3), 1.0, 100.0, 5.0, 5.0, None]
    df = pl.DataFrame(
        {
            "market_price": prices,
            "k": [100.0, 100.0, 100.0, 90.0, 90.0, 90.0, 100.0],
            "r": [0.05, 0.05, 0.05, 0.0, 0.0, 0.0, 0.05],
            "t": [1.0, 0.5, 0.0, 1.0, 0.5, 4.0, 1.0],
        }
    )
    out = df.select(plugin("options_implied_vol", "market_price", "k", "r", "t", spot=100, is_call=True))
    got = out["market_price"].to_list()
    assert got[0] == pytest.approx(0.2, abs=1e-12) and got[1] == pytest.approx(0.3, abs=1e-12)
    # t = 0; a call at the spot; below the intrinsic value for t <= 1 and t > 1; null.
    same(got[2:], [NAN, NAN, NAN, NAN, None])
    puts = df.select(plugin("options_implied_vol", "market_price", "k", "r", "t", spot=100, is_call=False))
    assert puts["market_price"][3] != puts["market_price"][3]  # a put priced at its strike


def test_implied_vol_plugin_columns_agree_with_rows():
    # Plain columns (one chunk, no nulls) are solved in blocks, other columns
    # row by row: both must give implied_vol's values to the bit, across the
    # solver's regions, its edge values, t <= 0 and NaN rows.
    import random

    rnd = random.Random(7)
    spot, rows = 100.0, []
    for i in range(3000):
        k = spot * math.exp(rnd.uniform(-2.5, 2.5))
        r, t, sigma = rnd.choice([0.0, 0.065]), rnd.uniform(0.002, 3.0), rnd.uniform(0.01, 1.5)
        is_call = i % 2 == 0
        price = (nv.bs_call_price if is_call else nv.bs_put_price)(spot, k, r, t, sigma)
        rows.append((price * rnd.choice([1.0, 1.0, 0.5, 1.5]), k, r, t))
    rows += [(5.0, 100.0, 0.05, 0.0), (NAN, 100.0, 0.05, 1.0), (5.0, 100.0, 0.05, NAN), (100.0, 90.0, 0.0, 2.0), (0.0, 120.0, 0.0, 1.0)]
    df = pl.DataFrame({c: [row[j] for row in rows] for j, c in enumerate(["market_price", "k", "r", "t"])})
    for is_call in (True, False):
        want = [nv.implied_vol(p, spot, k, r, t, is_call) for p, k, r, t in rows]
        want = [NAN if w is None else w for w in want]
        expr = plugin("options_implied_vol", "market_price", "k", "r", "t", spot=spot, is_call=is_call)
        plain = df.select(expr)["market_price"].to_list()
        chunked = pl.concat([df.head(1000), df.slice(1000)], rechunk=False).select(expr)["market_price"].to_list()
        for got in (plain, chunked):
            assert [struct.pack("<d", g) if g == g else "nan" for g in got] == [
                struct.pack("<d", w) if w == w else "nan" for w in want
            ]


@pytest.mark.parametrize(
    "name,kwargs,message",
    [
        ("options_bs_call_price", {"is_call": True}, "decoding error: missing field `spot`"),
        ("options_bs_delta", {"spot": 100.0}, "decoding error: missing field `is_call`"),
        ("options_bs_delta", {"spot": 100.0, "is_call": 1}, "decoding error: invalid type: integer `1`, expected a boolean"),
        ("options_implied_vol", {"spot": "100", "is_call": True}, 'decoding error: invalid type: string "100", expected f64'),
    ],
)
def test_plugin_kwargs_errors(name, kwargs, message):
    df = pl.DataFrame(PRICE)
    with pytest.raises(pl.exceptions.ComputeError) as e:
        df.select(raw_plugin(name, *PRICE_COLS, **kwargs))
    assert "could not parse kwargs: '" + message + KWARGS_TAIL in str(e.value)


def test_plugin_kwargs_accepted_forms():
    df = pl.DataFrame(PRICE)
    want = nv.bs_call_price(100, 100, 0.05, 1, 0.2)
    assert df.select(plugin("options_bs_call_price", *PRICE_COLS, spot=100))["k"][0] == want
    assert df.select(raw_plugin("options_bs_call_price", *PRICE_COLS, spot=100.0, extra="x"))["k"][0] == want


def test_plugin_input_errors():
    df = pl.DataFrame({"k": [100], "r": [0.05], "t": [1.0], "sigma": [0.2]})
    with pytest.raises(pl.exceptions.ComputeError, match="expected `Float64`, got `Int64` for series with name `k`"):
        df.select(plugin("options_bs_call_price", *PRICE_COLS, spot=100.0))
    with pytest.raises(pl.exceptions.ComputeError, match="plugin `options_bs_gamma` takes 4 input columns, got 3"):
        pl.DataFrame(PRICE).select(raw_plugin("options_bs_gamma", "k", "sigma", "r", spot=100.0))
