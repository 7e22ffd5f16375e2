"""The chart-pattern plugins (bill_williams_fractals, geometric_patterns,
market_structure) through real Polars queries: documented examples, the two
prices in either order, null and NaN rows and edge cases. The geometric
scanner and market structure are compared row for row with their Python
classes in test_parity.py."""

import math

from test_plugin_protocol import kw, last_error
from test_custom_frame import RESULT_TYPES
from _custom_support import assert_same, export, f64, inputs_for, random_frame, run, run_columns, same_lists


def test_bill_williams_fractals_examples():
    fr = run("bill_williams_fractals", f64(h=[1, 2, 5, 2, 1], l=[0, 1, 4, 1, 0]), "h", "l")
    assert fr == [(False, False)] * 4 + [(True, False)]
    assert run("bill_williams_fractals", f64(h=[1, 5, 5, 2, 1], l=[0, 1, 4, 1, 0]), "h", "l")[4] == (False, False)
    # A null low reads as 0.0, below every positive low.
    assert run("bill_williams_fractals", f64(h=[3, 3, 3, 3, 3], l=[5, 5, None, 5, 5]), "h", "l")[4] == (False, True)


def test_geometric_patterns_take_the_two_prices_in_either_order():
    # Row for row equal to the scanner: see test_parity.py.
    df = random_frame(17)
    got = run("geometric_patterns", df, "h", "l", swing_strength=2)
    assert sum(r[0][0] > 0 for r in got) > 0 and sum(r[1][0] > 0 for r in got) > 0
    assert_same(run("geometric_patterns", df, "l", "h", swing_strength=2), got)
    assert not export("geometric_patterns", inputs_for("g"), kw(swing_strength=2)).release
    assert last_error() == "plugin `geometric_patterns` takes 2 input columns, got 1"


def test_market_structure_cases():
    h = [10.0, 12.0, 15.0, 13.0, 11.0, 12.0, 14.0, 16.0, 13.0, 12.0, 14.0, 17.0, 15.0]
    low = [x - 2.0 for x in h]
    a = run_columns("market_structure", [h, low], swing_strength=1)
    same_lists(run_columns("market_structure", [low, h], swing_strength=1), a)  # either order
    names = list(RESULT_TYPES["market_structure"].to_schema())
    rows = [dict(zip(names, r)) for r in zip(*a)]
    assert (rows[0]["bias"], rows[0]["last_high_bar"], rows[0]["has_flip"]) == (0, 0, False)
    assert math.isnan(rows[0]["last_high_price"]) and math.isnan(rows[0]["last_low_price"])
    assert rows[3]["last_high_price"] == 15.0 and rows[3]["last_high_bar"] == 2
    assert all(r["swing_depth"] == 1 for r in rows) and [r["bar_index"] for r in rows] == list(range(1, 14))
    same_lists(run_columns("market_structure", [h, low], swing_strength=0), a)
    # A null feeds (NaN, NaN): a full row, and the bar count moves on.
    g = run_columns("market_structure", [h[:5] + [None] + h[6:], low], swing_strength=1)
    assert [x for col in g for x in col if x is None] == [] and g[-1] == list(range(1, 14))
