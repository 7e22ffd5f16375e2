"""Plugin rows of the second half of the custom plugins (see plugins.py): the
system's own indicators, regime models and regime analytics over columns.

``regimes_ensemble`` takes one or more UInt32 label columns, each a voter:
``regimes_ensemble(a, b, c, weights=[...])`` (the weights by keyword only)."""

_CHANGES_LENGTH = {"changes_length": True}

ROWS = {
    # custom_5
    "ta_var": (1, ("period", "nbdev")),
    "vfi": (4, ("period", "coef", "vcoef", "smoothing_period")),
    "wavetrend": (3, ("n1", "n2", "n3")),
    "regimes_ensemble": (1, ("weights",), {"more_inputs": True}),
    "ta_stddev": (1, ("period", "nbdev")),
    # custom_6
    "sarext": (2, ("startvalue", "offsetonreverse", "accelerationinitlong", "accelerationlong",
                   "accelerationmaxlong", "accelerationinitshort", "accelerationshort", "accelerationmaxshort")),
    "keltner_channels": (3, ("ema_period", "atr_period", "multiplier")),
    "regimes_duration_stats": (1, ("num_states",), _CHANGES_LENGTH),
    "market_structure": (2, ("swing_strength",)),
    "regimes_hmm_gas": (1, ()),
    # custom_7
    "regimes_ms_garch": (1, ()),
    "adaptive_ema": (3, ("period", "pds")),
    "regimes_transition_matrix": (1, ("num_states",), _CHANGES_LENGTH),
    "vpn": (4, ("period", "smooth_period")),
    "regimes_hsmm": (1, ()),
    # custom_8
    "autotune_filter": (1, ("window", "bandwidth")),
    "tradj_ema": (3, ("period", "pds", "mltp")),
    "tema": (1, ("period",)),
    "rsmk": (2, ("length", "ema_length")),
    "exp_dev_bands": (1, ("period", "multiplier", "use_sma")),
    # custom_9
    "sdo": (1, ("lookback_period", "period", "ema_pds")),
    "regimes_tar": (1, ("thresholds",)),
    "ichimoku_cloud": (2, ("p1", "p2", "p3")),
    "mama": (1, ("fastlimit", "slowlimit")),
    "atr_trailing_stop": (3, ("period", "multiplier")),
    # custom_10
    "harrington_adx": (3, ("adx_length", "adx_smooth_length")),
    "kalman": (1, ("q", "r")),
}
