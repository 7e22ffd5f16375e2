"""Plugin rows of the bands and channels (see plugins.py and _row.py)."""

from ._row import HL, HLC, SERIES, row, struct

_BANDS = struct("upper", "middle", "lower")

ROWS = {
    "sve_volatility_bands": row(HLC, ("bands_period", "bands_deviation", "low_band_adjust", "mid_line_length"),
                                _BANDS, "null_as_nan"),
    "ttm_squeeze": row(HLC, ("period", "multiplier_bb", "multiplier_kc"),
                       struct("histogram", is_squeezed="Boolean"), "null_as_zero"),
    "donchian_channels": row(HL, ("period",), _BANDS, "null_as_zero"),
    "keltner_channels": row(HLC, ("ema_period", "atr_period", "multiplier"), _BANDS, "null_gate"),
    "exp_dev_bands": row(SERIES, ("period", "multiplier", "use_sma"), _BANDS, "null_as_nan"),
    "ichimoku_cloud": row(HL, ("p1", "p2", "p3"), struct("tenkan", "kijun", "senkou_a", "senkou_b"), "nan_gate",
                          note="No line is shifted forward: senkou_a and senkou_b are those of the row itself."),
}
