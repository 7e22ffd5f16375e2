"""The hidden Markov models from Python: BullBearHmm, the parameter object's
conversion, GaussianHmmFilterPy, the fit, diagnostics and forecast functions
and regime_to_features."""

import math
import random

import pytest

from norvalis import _norvalis as nv



def params(**over):
    args = dict(n_states=2, delta=[0.5, 0.5], gamma_flat=[0.9, 0.1, 0.2, 0.8], means=[0.0, 0.0], stds=[1.0, 2.0])
    args.update(over)
    return nv.GaussianHmmParamsPy(**args)


def two_state_series(n, seed):
    """Draws from a chain that stays put with probability 0.97, N(0, 0.5) in
    state 0 and N(0, 2) in state 1."""
    r = random.Random(seed)
    xs, state = [], 0
    for _ in range(n):
        if r.random() >= 0.97:
            state = 1 - state
        xs.append(r.gauss(0.0, 0.5 if state == 0 else 2.0))
    return xs


def normal_pdf(x, mu, sd):
    return math.exp(-((x - mu) ** 2) / (2 * sd * sd)) / math.sqrt(6.283185307179586 * sd * sd)


def forward_pass(p, xs):
    """The scaled forward pass written out: filtered probabilities per bar."""
    n = p.n_states
    gamma = [p.gamma_flat[i * n:(i + 1) * n] for i in range(n)]
    out, prev = [], None
    for x in xs:
        b = [normal_pdf(x, p.means[i], p.stds[i]) for i in range(n)]
        if prev is None:
            q = [p.delta[i] * b[i] for i in range(n)]
        else:
            q = [b[j] * sum(prev[i] * gamma[i][j] for i in range(n)) for j in range(n)]
        c = sum(q)
        prev = [v / c for v in q]
        out.append(prev)
    return out


# ---- BullBearHmm --------------------------------------------------------------


def test_bull_bear_labels_and_non_finite_returns():
    m = nv.BullBearHmm.bull_bear()
    assert m.next(float("nan")) == 0
    assert m.next(float("inf")) == 0
    assert m.next(0.001) == 1  # exactly as for a fresh object
    assert m.next(-0.05) == 2
    labels = {m.next(x) for x in two_state_series(300, 1) if abs(x) < 0.1}
    assert labels <= {1, 2}


def test_bull_bear_price_input_underflows_then_recovers():
    m = nv.BullBearHmm.bull_bear()
    assert [m.next(p) for p in (100.0, 100.5, 101.0)] == [1, 1, 1]
    # A return after the prices starts afresh from the initial distribution.
    assert m.next(-0.05) == nv.BullBearHmm.bull_bear().next(-0.05) == 2


@pytest.mark.parametrize("cls", [nv.BullBearHmm, nv.GaussianHmmFilterPy])
def test_factory_classes_have_no_constructor(cls):
    with pytest.raises(TypeError, match=f"^No constructor defined for {cls.__name__}$"):
        cls()
    assert cls.__doc__ is None and cls.__text_signature__ is None


def test_method_signatures():
    assert nv.BullBearHmm.bull_bear.__text_signature__ == "()"
    assert nv.BullBearHmm.next.__text_signature__ == "($self, price)"
    assert nv.GaussianHmmFilterPy.from_params.__text_signature__ == "(params)"
    assert nv.GaussianHmmFilterPy.next.__text_signature__ == "($self, observation)"
    assert nv.GaussianHmmFilterPy.state_probabilities.__text_signature__ == "($self)"
    for fn, sig in [
        (nv.fit_gaussian_hmm, "(observations, n_states, max_iter, fit_lambdas)"),
        (nv.gaussian_hmm_diagnostics, "(params, observations)"),
        (nv.gaussian_hmm_forecast_vol, "(params, current_state_probs, horizon)"),
        (nv.gaussian_hmm_forecast_state, "(params, current_state_probs, horizon)"),
        (nv.regime_to_features, "(regime_id)"),
    ]:
        assert fn.__text_signature__ == sig


def test_method_argument_errors():
    m = nv.BullBearHmm.bull_bear()
    with pytest.raises(TypeError, match="^argument 'price': "):
        m.next("1")
    with pytest.raises(TypeError, match=r"^BullBearHmm\.next\(\) missing 1 required positional argument: 'price'$"):
        m.next()
    assert m.next(price=0.001) == 1
    with pytest.raises(TypeError):
        nv.BullBearHmm.bull_bear(1)
    with pytest.raises(TypeError, match="^argument 'params': 'NoneType' object cannot be converted to "
                                        "'GaussianHmmParamsPy'$"):
        nv.GaussianHmmFilterPy.from_params(None)
    with pytest.raises(TypeError):
        nv.GaussianHmmFilterPy.next(m, 0.1)  # a receiver of another class


# ---- parameter conversion -------------------------------------------------------


def test_parameter_conversion_through_the_filter():
    f = nv.GaussianHmmFilterPy.from_params(params())
    assert f.state_probabilities() == [0.5, 0.5]
    shaped = nv.GaussianHmmFilterPy.from_params(params(lambdas=[1.0, 1.0]))
    assert shaped.next(0.3) == f.next(0.3)


LENGTHS = "(parameter vector lengths must match n_states)"


@pytest.mark.parametrize("over, text", [
    (dict(gamma_flat=[0.9, 0.1, 0.2]), "argument 'gamma_flat' has 3 entries, expected n_states * n_states = 4, "
     "row-major (index out of bounds: the len is 3 but the index is 3)"),
    (dict(gamma_flat=[0.9, 0.1, 0.2, 0.8, 7.0]), "argument 'gamma_flat' has 5 entries, expected n_states * "
     "n_states = 4, row-major"),
    (dict(gamma_flat=[]), "argument 'gamma_flat' has 0 entries, expected n_states * n_states = 4"),
    # Refused before anything is built, however large n_states is.
    (dict(n_states=2**32 - 1, delta=[]), "argument 'delta' has 0 entries, expected n_states = 4294967295 "
     + LENGTHS),
    (dict(n_states=3, gamma_flat=[1.0 / 3] * 9), "argument 'delta' has 2 entries, expected n_states = 3 " + LENGTHS),
    (dict(means=[0.0]), "argument 'means' has 1 entry, expected n_states = 2 " + LENGTHS),
    (dict(stds=[1.0, 2.0, 3.0]), "argument 'stds' has 3 entries, expected n_states = 2 " + LENGTHS),
    (dict(lambdas=[1.5]), "argument 'lambdas' has 1 entry, expected none or n_states = 2 " + LENGTHS),
])
def test_parameter_lengths_are_checked_at_construction(over, text):
    with pytest.raises(ValueError) as e:
        params(**over)
    assert str(e.value).startswith("GaussianHmmParamsPy: " + text)


@pytest.mark.parametrize("over, text", [
    (dict(delta=[0.5, 0.4]), 'invalid HMM params: InvalidParams("delta must sum to 1, got 0.9")'),
    (dict(stds=[1.0, 0.0]), 'invalid HMM params: InvalidParams("stds[1] must be positive and finite")'),
    (dict(n_states=0, delta=[], gamma_flat=[], means=[], stds=[]),
     'invalid HMM params: InvalidParams("n_states must be > 0")'),
])
def test_parameter_values_are_checked_where_they_are_used(over, text):
    p = params(**over)
    for call in (lambda: nv.GaussianHmmFilterPy.from_params(p),
                 lambda: nv.gaussian_hmm_forecast_state(p, [1.0, 0.0], 1),
                 lambda: nv.gaussian_hmm_diagnostics(p, [0.1, 0.2])):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == text


# ---- GaussianHmmFilterPy ----------------------------------------------------------


def test_filter_equals_the_batch_forward_pass():
    fit = nv.fit_gaussian_hmm(two_state_series(400, 3), 2, 100, False)
    p = fit.params
    xs = two_state_series(200, 4)
    f = nv.GaussianHmmFilterPy.from_params(p)
    want = forward_pass(p, xs)
    for x, w in zip(xs, want):
        got = f.next(x)
        assert got == pytest.approx(w, rel=1e-12, abs=1e-300)
    assert f.state_probabilities() == got
    # The diagnostics forecast from the last filtered column of the same pass.
    d = nv.gaussian_hmm_diagnostics(p, xs)
    assert nv.gaussian_hmm_forecast_state(p, got, 1) == pytest.approx(d.forecast_state_h1, rel=1e-12)


def test_filter_skips_non_finite_observations():
    f = nv.GaussianHmmFilterPy.from_params(params(delta=[0.25, 0.75]))
    assert f.next(float("inf")) == [0.25, 0.75]
    first = f.next(0.5)
    assert f.next(float("nan")) == first
    assert f.next(-float("inf")) == first
    g = nv.GaussianHmmFilterPy.from_params(params(delta=[0.25, 0.75]))
    g.next(0.5)
    assert f.next(1.5) == g.next(1.5)


# ---- fit, diagnostics, forecasts ---------------------------------------------------


def test_fit_recovers_a_two_state_series():
    xs = two_state_series(3000, 5)
    fit = nv.fit_gaussian_hmm(xs[:1000] + [math.nan, math.inf] + xs[1000:], 2, 500, False)
    assert fit.n_observations == 3000
    assert 1 <= fit.iterations < 500
    p = fit.params
    assert p.n_states == 2 and len(p.gamma_flat) == 4 and p.lambdas == [1.0, 1.0]
    lo, hi = sorted(range(2), key=lambda i: p.stds[i])
    assert p.stds[lo] == pytest.approx(0.5, abs=0.05)
    assert p.stds[hi] == pytest.approx(2.0, abs=0.2)
    assert p.gamma_flat[lo * 3] > 0.9 and p.gamma_flat[hi * 3] > 0.9  # persistent diagonals
    assert len(fit.viterbi_path) == 3000 and set(fit.viterbi_path) == {0, 1}
    sp = fit.smooth_probs_flat
    assert len(sp) == 6000
    assert all(sp[2 * t] + sp[2 * t + 1] == pytest.approx(1.0) for t in range(3000))
    # The quiet state is the likelier one where the path says so.
    t = fit.viterbi_path.index(lo)
    assert sp[2 * t + lo] > 0.5
    # k = 8 parameters for two Gaussian states.
    assert fit.aic == pytest.approx(16 - 2 * fit.log_likelihood)
    assert fit.bic == pytest.approx(8 * math.log(3000) - 2 * fit.log_likelihood)


def test_fit_configuration_floors_and_shapes():
    xs = two_state_series(300, 6)
    once = nv.fit_gaussian_hmm(xs, 0, 0, False)  # two states, one iteration
    assert once.params.n_states == 2 and once.iterations == 1
    shaped = nv.fit_gaussian_hmm(xs, 2, 3, True)
    assert len(shaped.params.lambdas) == 2
    assert all(1.0 <= v <= 5.0 for v in shaped.params.lambdas)
    three = nv.fit_gaussian_hmm(xs, 3, 5, False)
    assert len(three.smooth_probs_flat) == 900 and len(three.params.gamma_flat) == 9


def test_fit_failures():
    # Too few finite observations are the caller's to mend.
    with pytest.raises(ValueError, match=r"^gaussian HMM EM fit failed: InsufficientData \{ min: 3, got: 2 \}$"):
        nv.fit_gaussian_hmm([1.0, math.nan, 2.0], 2, 5, False)
    with pytest.raises(ValueError, match=r"^hmm decode failed: InsufficientData \{ min: 1, got: 0 \}$"):
        nv.gaussian_hmm_diagnostics(params(), [math.nan, math.inf])


OVERFLOW = ('gaussian HMM EM fit failed: InvalidParams("stds[0] must be positive and finite") (the observations '
            'overflow the fit: their squared deviations exceed the largest float; scale them down)')
OUTLIER = ('gaussian HMM EM fit failed: InvalidParams("delta must sum to 1, got 0") (an observation lies so far from '
           'the others that the model gives it probability 0; drop or clip it)')


@pytest.mark.parametrize("observations, text", [
    ([1e308, -1e308] * 10, OVERFLOW),        # the start estimate's deviations overflow
    ([1e154, -1e154] * 10, OVERFLOW),        # their squares do
    ([1e300, 1.0, 2.0] * 10, OVERFLOW),
    ([1.0] + [0.0] * 3999, OUTLIER),         # every start density underflows at the spike
    ([0.0] * 3000 + [1e6] + [0.0] * 10, OUTLIER),
])
@pytest.mark.parametrize("fit_lambdas", [False, True])
def test_fit_refuses_observations_it_cannot_take(observations, text, fit_lambdas):
    # Finite values that defeat the fit are the caller's: ValueError with the
    # reason, never the internal failure (which `except Exception` misses).
    with pytest.raises(ValueError) as e:
        nv.fit_gaussian_hmm(observations, 2, 5, fit_lambdas)
    assert str(e.value) == text


def test_fit_takes_large_and_tiny_values():
    # Just inside the overflow, and far below 1.0, the fit runs through.
    for scale in (1e153, 1e-300):
        fit = nv.fit_gaussian_hmm([scale, -scale] * 10, 2, 5, False)
        assert fit.n_observations == 20 and all(math.isfinite(s) and s > 0 for s in fit.params.stds)


@pytest.mark.parametrize("call", [
    lambda: [nv.BullBearHmm.bull_bear().next(x) for x in (1e308, -1e308, 5e-324, 0.01)],
    lambda: [nv.GaussianHmmFilterPy.from_params(params()).next(x) for x in (1e308, -1e308, 5e-324, 0.01)],
    lambda: nv.gaussian_hmm_diagnostics(params(), [1e308, -1e308] * 10),
    lambda: nv.gaussian_hmm_forecast_vol(params(means=[1e308, -1e308], stds=[1e308, 1e308]), [0.5, 0.5], 3),
    lambda: nv.gaussian_hmm_forecast_state(params(means=[1e308, -1e308], stds=[1e308, 1e308]), [0.5, 0.5], 3),
    lambda: nv.gaussian_hmm_diagnostics(params(means=[1e308, -1e308], stds=[1e308, 1e308]), [1e308, -1e308] * 10),
])
def test_other_hmm_entries_take_huge_values(call):
    # The rest of the HMM entries run through values at the edge of the
    # floats (their results may be infinite or 0): no exception at all.
    call()


def test_diagnostics_shapes():
    xs = two_state_series(120, 7)
    d = nv.gaussian_hmm_diagnostics(params(), xs + [math.nan])
    for field in (d.pseudo_residuals, d.decode_weighted_means, d.decode_weighted_vols, d.decode_weighted_lambdas):
        assert len(field) == 120
    assert d.decode_weighted_lambdas == [pytest.approx(1.0)] * 120
    assert sum(d.forecast_state_h1) == pytest.approx(1.0)
    assert 1.0 <= d.forecast_vol_h1 <= 2.0
    assert d.forecast_mean_h1 == 0.0


def test_forecasts():
    p = params()
    assert nv.gaussian_hmm_forecast_state(p, [1.0, 0.0], 1) == pytest.approx([0.9, 0.1])
    assert nv.gaussian_hmm_forecast_state(p, [1.0, 0.0], 2) == pytest.approx([0.83, 0.17])
    assert nv.gaussian_hmm_forecast_state(p, [1.0, 0.0], 0) == nv.gaussian_hmm_forecast_state(p, [1.0, 0.0], 1)
    # Mixture of N(0, 1) and N(0, 2) with weights 0.9 and 0.1.
    assert nv.gaussian_hmm_forecast_vol(p, [1.0, 0.0], 0) == pytest.approx(math.sqrt(0.9 + 0.4))
    for fn, probs in ((nv.gaussian_hmm_forecast_state, [1.0]), (nv.gaussian_hmm_forecast_vol, [1.0, 0.0, 0.0])):
        with pytest.raises(ValueError) as e:
            fn(p, probs, 1)
        assert str(e.value) == (f"{fn.__name__}: argument 'current_state_probs' has {len(probs)} "
                                f"entr{'y' if len(probs) == 1 else 'ies'}, expected n_states = 2 "
                                "(current_probs length must match n_states)")


# ---- regime_to_features ------------------------------------------------------------


def one_hot(slot):
    return [1.0 if i == slot else 0.0 for i in range(5)]


@pytest.mark.parametrize("regime_id, slot, label", [
    (0, 0, 0), (2, 2, 2), (3, 3, 3), (4, 0, 4), (5, 1, 5), (7, 3, 7), (8, 4, 8), (259, 4, 259),
    (260, 0, 4), (2**32 - 1, 4, 4 + (2**32 - 5) % 256),
])
def test_regime_to_features(regime_id, slot, label):
    r = nv.regime_to_features(regime_id)
    assert r.regime_vector == one_hot(slot)
    assert r.regime_label == label


def test_regime_to_features_argument_errors():
    with pytest.raises(OverflowError):
        nv.regime_to_features(-1)
    with pytest.raises(TypeError, match="^argument 'regime_id': "):
        nv.regime_to_features([1])
