"""Plugin rows of the regime plugins (see plugins.py and _row.py): the
models and detectors that label rows, then the analytics of a label column.

``regimes_ensemble`` takes one or more UInt32 label columns, each a voter:
``regimes_ensemble(a, b, c, weights=[...])`` (the weights by keyword only)."""

from ._row import HLC, LABELS, RETURNS, SERIES, row, struct

_F64 = "Float64"

ROWS = {
    # models and detectors
    "pelt": row(SERIES, ("penalty", "min_dist"), "UInt32", "pelt",
                note="1 on the first row of every segment after the first, 0 elsewhere."),
    "volatility_clusterer": row(HLC, ("atr_period", "window_size", "k"), "UInt32", "clusterer",
                                note="Labels: 0 the calmest cluster (and every warm-up row), 3 the most volatile, 5 "
                                     "to k + 2 the clusters between. Every row is 0 unless k is at least 2 and "
                                     "window_size at least 10 k."),
    "gmm": row(("column",), ("k",), "UInt32", "unread", inert=("k",), note="A placeholder: it labels every row 0."),
    "hmm_bull_bear": row(RETURNS, (), "UInt32", "bull_bear",
                         note="A preset two-state model, not fitted to the column: 1 bull, 2 bear. A column that "
                              "looks like prices rather than returns is refused."),
    "regimes_ensemble": row(LABELS, ("weights",), "UInt32", "labels", variadic=True,
                            note="Each column is a voter with its weight (1.0 past the end of weights); the label "
                                 "with the largest total wins, among equal totals the one of the earliest column."),
    "regimes_hmm_gas": row(RETURNS, (), "UInt32", "null_as_nan",
                           note="A preset two-state model, not fitted to the column: 0 low, 1 high volatility."),
    "regimes_ms_garch": row(RETURNS, (), struct(regime="UInt32", estimated_vol=_F64), "null_as_zero",
                            note="A preset two-regime GARCH filter, not fitted to the column: regime 0 low, "
                                 "1 high volatility."),
    "regimes_hsmm": row(RETURNS, (), "UInt32", "null_as_nan",
                        note="A preset two-state semi-Markov model, not fitted to the column: 0 low, "
                             "1 high volatility."),
    "regimes_tar": row(SERIES, ("thresholds",), "UInt32", "null_as_nan"),
    # analytics of a label column
    "regimes_next_state_prob": row(LABELS, ("num_states", "steps"), "List(Float64)", "labels",
                                   note="The transition matrix is estimated from the whole column, so each row's "
                                        "forecast also uses the transitions after that row."),
    "regimes_stability_score": row(LABELS, (), "Float64", "labels",
                                   note="One score for the whole column (1 minus the share of label changes), "
                                        "repeated on every row."),
    "regimes_duration_stats": row(
        LABELS, ("num_states",),
        struct(regime_id="UInt32", mean_duration=_F64, median_duration=_F64, std_duration=_F64,
               max_duration="UInt32", total_observations="UInt32"),
        "labels", changes_length=True, rows="one row per label below num_states that occurs"),
    "regimes_transition_matrix": row(LABELS, ("num_states",), "List(Float64)", "labels", changes_length=True,
                                     rows="num_states rows, one per state",
                                     note="Row i holds the shares of the steps from label i to each label."),
}
