"""Plugin rows of the custom plugins (see plugins.py and _row.py): the
system's own indicators, regime models and scanners over columns. The second
half of these plugins keeps its rows in _rows_custom2.py."""

from ._row import HL, HLC, HLCV, LABELS, OHLC, RETURNS, SERIES, row, struct

_BANDS = struct("upper", "middle", "lower")
_F64 = "Float64"

# ---- custom plugins I: supertrend and the groups custom_0 to custom_4 ----
ROWS = {
    "supertrend": row(HLC, ("period", "multiplier"), struct("supertrend", "direction"), "nan_gate"),
    # custom_0
    "anchored_vwap": row(("price", "volume", "anchor"), (), nulls="anchored"),
    "kinematic_kalman": row(("values",), ("q_pos", "q_vel", "r"), nulls="null_as_nan"),
    "vortex_indicator": row(HLC, ("period",), struct("vi_plus", "vi_minus"), "null_as_zero"),
    "sve_volatility_bands": row(HLC, ("bands_period", "bands_deviation", "low_band_adjust", "mid_line_length"),
                                _BANDS, "null_as_nan"),
    "ttm_squeeze": row(HLC, ("period", "multiplier_bb", "multiplier_kc"),
                       struct("histogram", is_squeezed="Boolean"), "null_as_zero"),
    # custom_1
    "gap_momentum": row(("open", "close"), ("period", "signal_period"), struct("gap_ratio", "gap_signal"),
                        "null_as_nan"),
    "pelt": row(SERIES, ("penalty", "min_dist"), "UInt32", "pelt",
                note="1 on the first row of every segment after the first, 0 elsewhere."),
    "zlema": row(SERIES, ("period",), nulls="null_as_zero"),
    "rodc": row(SERIES, ("window_size", "threshold", "smooth_period"), nulls="null_as_nan"),
    "heikin_ashi": row(OHLC, (), struct("ha_open", "ha_high", "ha_low", "ha_close"), "null_as_zero"),
    # custom_2
    "mavp": row(("value", "period"), ("minperiod", "maxperiod", "matype"), nulls="null_as_nan", inert=("matype",),
                note="Always the simple mean of the last `period` values, `period` read per row and held between "
                     "minperiod and maxperiod."),
    "mfi": row(HLCV, ("period",), nulls="null_as_nan"),
    "reverse_ema": row(("value",), ("alpha",), nulls="null_as_nan"),
    "volatility_clusterer": row(HLC, ("atr_period", "window_size", "k"), "UInt32", "clusterer",
                                note="Labels: 0 the calmest cluster (and every warm-up row), 3 the most volatile, 5 "
                                     "to k + 2 the clusters between. Every row is 0 unless k is at least 2 and "
                                     "window_size at least 10 k."),
    "pivot_points": row(HLC, (), struct("p", "r1", "s1", "r2", "s2"), "null_as_zero",
                        note="Each row holds the levels of the row before it; the first row is 0.0 in every field."),
    # custom_3
    "hma": row(SERIES, ("period",), nulls="null_as_zero"),
    "obvm": row(HLCV, ("obvm_period", "signal_period"), struct("obvm", "signal"), "null_as_nan"),
    "bill_williams_fractals": row(HL, (), struct(bearish="Boolean", bullish="Boolean"), "null_as_zero",
                                  note="A flag on a row marks the bar two rows earlier."),
    "donchian_channels": row(HL, ("period",), _BANDS, "null_as_zero"),
    "gmm": row(("column",), ("k",), "UInt32", "unread", inert=("k",), note="A placeholder: it labels every row 0."),
    # custom_4
    "regimes_next_state_prob": row(LABELS, ("num_states", "steps"), "List(Float64)", "labels",
                                   note="The transition matrix is estimated from the whole column, so each row's "
                                        "forecast also uses the transitions after that row."),
    "hmm_bull_bear": row(RETURNS, (), "UInt32", "bull_bear",
                         note="A preset two-state model, not fitted to the column: 1 bull, 2 bear. A column that "
                              "looks like prices rather than returns is refused."),
    "alma": row(SERIES, ("period", "offset", "sigma"), nulls="null_as_zero"),
    "regimes_stability_score": row(LABELS, (), "Float64", "labels",
                                   note="One score for the whole column (1 minus the share of label changes), "
                                        "repeated on every row."),
    "geometric_patterns": row(HL, ("swing_strength",), struct(
        flag=struct(id="UInt32", is_bull="Boolean", pole_length=_F64, pole_length_atr=_F64,
                    breakout_confirmed="Boolean", breakout_price=_F64),
        hs=struct(id="UInt32", is_bearish="Boolean", height=_F64, height_atr=_F64, score=_F64,
                  breakout_confirmed="Boolean")), "null_as_nan",
        note="The two price columns may come in either order."),
}
# ---- end of custom plugins I ----
