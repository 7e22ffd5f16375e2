"""Small helpers shared by the Python tests."""

import math

import pytest


def same(got, want, rel=1e-12, abs=0.0):
    """Element-wise equality where None must match None and NaN must match NaN."""
    assert len(got) == len(want), (got, want)
    for g, w in zip(got, want):
        if w is None or g is None:
            assert g is w, (got, want)
        elif math.isnan(w):
            assert math.isnan(g), (got, want)
        else:
            assert g == pytest.approx(w, rel=rel, abs=abs), (got, want)
