"""Plugin rows of the volume measures and the bar transforms (Heikin-Ashi
candles, pivot points; see plugins.py and _row.py)."""

from ._row import HLC, HLCV, OHLC, row, struct

ROWS = {
    "anchored_vwap": row(("price", "volume", "anchor"), (), nulls="anchored"),
    "mfi": row(HLCV, ("period",), nulls="null_as_nan"),
    "obvm": row(HLCV, ("obvm_period", "signal_period"), struct("obvm", "signal"), "null_as_nan"),
    "vfi": row(HLCV, ("period", "coef", "vcoef", "smoothing_period"), nulls="null_as_nan"),
    "vpn": row(HLCV, ("period", "smooth_period"), nulls="null_as_nan"),
    "heikin_ashi": row(OHLC, (), struct("ha_open", "ha_high", "ha_low", "ha_close"), "null_as_zero"),
    "pivot_points": row(HLC, (), struct("p", "r1", "s1", "r2", "s2"), "null_as_zero",
                        note="Each row holds the levels of the row before it; the first row is 0.0 in every field."),
}
