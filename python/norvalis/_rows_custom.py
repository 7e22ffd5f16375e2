"""Plugin rows of the custom plugins (see plugins.py): the system's own
indicators, regime models and scanners over columns. The second half of
these plugins keeps its rows in _rows_custom2.py."""

# ---- custom plugins I: supertrend and the groups custom_0 to custom_4 ----
ROWS = {
    "supertrend": (3, ("period", "multiplier")),
    # custom_0
    "anchored_vwap": (3, ()),
    "kinematic_kalman": (1, ("q_pos", "q_vel", "r")),
    "vortex_indicator": (3, ("period",)),
    "sve_volatility_bands": (3, ("bands_period", "bands_deviation", "low_band_adjust", "mid_line_length")),
    "ttm_squeeze": (3, ("period", "multiplier_bb", "multiplier_kc")),
    # custom_1
    "gap_momentum": (2, ("period", "signal_period")),
    "pelt": (1, ("penalty", "min_dist")),
    "zlema": (1, ("period",)),
    "rodc": (1, ("window_size", "threshold", "smooth_period")),
    "heikin_ashi": (4, ()),
    # custom_2
    "mavp": (2, ("minperiod", "maxperiod", "matype")),
    "mfi": (4, ("period",)),
    "reverse_ema": (1, ("alpha",)),
    "volatility_clusterer": (3, ("atr_period", "window_size", "k")),
    "pivot_points": (3, ()),
    # custom_3
    "hma": (1, ("period",)),
    "obvm": (4, ("obvm_period", "signal_period")),
    "bill_williams_fractals": (2, ()),
    "donchian_channels": (2, ("period",)),
    "gmm": (1, ("k",)),
    # custom_4
    "regimes_next_state_prob": (1, ("num_states", "steps")),
    "hmm_bull_bear": (1, ()),
    "alma": (1, ("period", "offset", "sigma")),
    "regimes_stability_score": (1, ()),
    "geometric_patterns": (2, ("swing_strength",)),
}
# ---- end of custom plugins I ----
