"""Plugin rows of the chart patterns (see plugins.py and _row.py): fractals,
geometric patterns and market structure over high and low."""

from ._row import HL, row, struct

_F64 = "Float64"

ROWS = {
    "bill_williams_fractals": row(HL, (), struct(bearish="Boolean", bullish="Boolean"), "null_as_zero",
                                  note="A flag on a row marks the bar two rows earlier."),
    "geometric_patterns": row(HL, ("swing_strength",), struct(
        flag=struct(id="UInt32", is_bull="Boolean", pole_length=_F64, pole_length_atr=_F64,
                    breakout_confirmed="Boolean", breakout_price=_F64),
        hs=struct(id="UInt32", is_bearish="Boolean", height=_F64, height_atr=_F64, score=_F64,
                  breakout_confirmed="Boolean")), "null_as_nan",
        note="The two price columns may come in either order."),
    "market_structure": row(HL, ("swing_strength",), struct(
        bias="UInt32", last_high_price=_F64, last_high_bar="UInt64", last_low_price=_F64, last_low_bar="UInt64",
        has_flip="Boolean", flip_bearish="Boolean", flip_price=_F64, flip_bar="UInt64", flip_strength="UInt32",
        swing_depth="UInt32", bar_index="UInt64"), "null_as_nan",
        note="The two price columns may come in either order; bias 0 neutral, 1 bullish, 2 bearish."),
}
