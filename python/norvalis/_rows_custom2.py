"""Plugin rows of the second half of the custom plugins (see plugins.py and
_row.py): the system's own indicators, regime models and regime analytics
over columns.

``regimes_ensemble`` takes one or more UInt32 label columns, each a voter:
``regimes_ensemble(a, b, c, weights=[...])`` (the weights by keyword only)."""

from ._row import HL, HLC, HLCV, LABELS, RETURNS, SERIES, VALUES, row, struct

_BANDS = struct("upper", "middle", "lower")
_F64 = "Float64"

ROWS = {
    # custom_5
    "ta_var": row(VALUES, ("period", "nbdev"), nulls="null_as_nan", inert=("nbdev",)),
    "vfi": row(HLCV, ("period", "coef", "vcoef", "smoothing_period"), nulls="null_as_nan"),
    "wavetrend": row(HLC, ("n1", "n2", "n3"), struct("wt1", "wt2"), "null_as_zero"),
    "regimes_ensemble": row(LABELS, ("weights",), "UInt32", "labels", variadic=True,
                            note="Each column is a voter with its weight (1.0 past the end of weights); the label "
                                 "with the largest total wins, among equal totals the one of the earliest column."),
    "ta_stddev": row(VALUES, ("period", "nbdev"), nulls="null_as_nan"),
    # custom_6
    "sarext": row(HL, ("startvalue", "offsetonreverse", "accelerationinitlong", "accelerationlong",
                       "accelerationmaxlong", "accelerationinitshort", "accelerationshort", "accelerationmaxshort"),
                  note="The SAR is negative while the position is short."),
    "keltner_channels": row(HLC, ("ema_period", "atr_period", "multiplier"), _BANDS, "null_gate"),
    "regimes_duration_stats": row(
        LABELS, ("num_states",),
        struct(regime_id="UInt32", mean_duration=_F64, median_duration=_F64, std_duration=_F64,
               max_duration="UInt32", total_observations="UInt32"),
        "labels", changes_length=True, rows="one row per label below num_states that occurs"),
    "market_structure": row(HL, ("swing_strength",), struct(
        bias="UInt32", last_high_price=_F64, last_high_bar="UInt64", last_low_price=_F64, last_low_bar="UInt64",
        has_flip="Boolean", flip_bearish="Boolean", flip_price=_F64, flip_bar="UInt64", flip_strength="UInt32",
        swing_depth="UInt32", bar_index="UInt64"), "null_as_nan",
        note="The two price columns may come in either order; bias 0 neutral, 1 bullish, 2 bearish."),
    "regimes_hmm_gas": row(RETURNS, (), "UInt32", "null_as_nan",
                           note="A preset two-state model, not fitted to the column: 0 low, 1 high volatility."),
    # custom_7
    "regimes_ms_garch": row(RETURNS, (), struct(regime="UInt32", estimated_vol=_F64), "null_as_zero",
                            note="A preset two-regime GARCH filter, not fitted to the column: regime 0 low, "
                                 "1 high volatility."),
    "adaptive_ema": row(HLC, ("period", "pds"), nulls="null_as_nan"),
    "regimes_transition_matrix": row(LABELS, ("num_states",), "List(Float64)", "labels", changes_length=True,
                                     rows="num_states rows, one per state",
                                     note="Row i holds the shares of the steps from label i to each label."),
    "vpn": row(HLCV, ("period", "smooth_period"), nulls="null_as_nan"),
    "regimes_hsmm": row(RETURNS, (), "UInt32", "null_as_nan",
                        note="A preset two-state semi-Markov model, not fitted to the column: 0 low, "
                             "1 high volatility."),
    # custom_8
    "autotune_filter": row(SERIES, ("window", "bandwidth"), nulls="null_as_nan"),
    "tradj_ema": row(HLC, ("period", "pds", "mltp"), nulls="null_as_nan"),
    "tema": row(SERIES, ("period",), nulls="null_as_zero"),
    "rsmk": row(("series", "benchmark"), ("length", "ema_length"), nulls="null_as_nan"),
    "exp_dev_bands": row(SERIES, ("period", "multiplier", "use_sma"), _BANDS, "null_as_nan"),
    # custom_9
    "sdo": row(SERIES, ("lookback_period", "period", "ema_pds"), nulls="nan_gate"),
    "regimes_tar": row(SERIES, ("thresholds",), "UInt32", "null_as_nan"),
    "ichimoku_cloud": row(HL, ("p1", "p2", "p3"), struct("tenkan", "kijun", "senkou_a", "senkou_b"), "nan_gate",
                          note="No line is shifted forward: senkou_a and senkou_b are those of the row itself."),
    "mama": row(SERIES, ("fastlimit", "slowlimit"), struct("mama", "fama"), "nan_gate"),
    "atr_trailing_stop": row(HLC, ("period", "multiplier"), struct("stop", "direction"), "nan_gate"),
    # custom_10
    "harrington_adx": row(HLC, ("adx_length", "adx_smooth_length"), nulls="null_as_nan"),
    "kalman": row(("value",), ("q", "r"), nulls="null_as_nan"),
}
