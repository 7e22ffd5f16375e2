"""Plugin rows of the oscillators (see plugins.py and _row.py)."""

from ._row import HLC, SERIES, row, struct

ROWS = {
    "vortex_indicator": row(HLC, ("period",), struct("vi_plus", "vi_minus"), "null_as_zero"),
    "gap_momentum": row(("open", "close"), ("period", "signal_period"), struct("gap_ratio", "gap_signal"),
                        "null_as_nan"),
    "rodc": row(SERIES, ("window_size", "threshold", "smooth_period"), nulls="null_as_nan"),
    "wavetrend": row(HLC, ("n1", "n2", "n3"), struct("wt1", "wt2"), "null_as_zero"),
    "rsmk": row(("series", "benchmark"), ("length", "ema_length"), nulls="null_as_nan"),
    "sdo": row(SERIES, ("lookback_period", "period", "ema_pds"), nulls="nan_gate"),
    "harrington_adx": row(HLC, ("adx_length", "adx_smooth_length"), nulls="null_as_nan"),
}
