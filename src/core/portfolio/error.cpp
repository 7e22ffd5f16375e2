/*
 * Builds the message text for each PortfolioError kind from a table of templates, and provides the
 * short scientific-notation formatter used for condition numbers and eigenvalues. The constructor
 * walks its kind's template and replaces each "{}" in turn with the field named by the next letter
 * of that row's fill string.
 */
#include "core/portfolio/error.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

#include "core/float_text.hpp"

namespace norvalis::portfolio {
namespace {

// One row per kind, in declaration order: the display template and what
// fills its "{}" placeholders in turn (t text, a/b the unsigned fields,
// h the halflife in plain decimal, c the condition number or an eigenvalue
// in scientific form).
struct Row {
  const char* templ;
  const char* fills;
};

// Indexed by the Kind's numeric value, so rows must stay in the enum's exact order.
constexpr Row kRows[] = {
    {"{} is empty", "t"},
    {"{} contains NaN or Inf values", "t"},
    {"returns must have at least 2 time observations", ""},
    {"covariance must be square 2-D, got shape=({}, {})", "ab"},
    {"halflife must be positive, got {}", "h"},
    {"single-asset covariance is non-positive or invalid", ""},
    {"covariance matrix is singular or ill-conditioned (condition number={}); cannot invert", "c"},
    {"covariance matrix is degenerate: {}", "t"},
    {"solve produced non-finite weights", ""},
    {"mean length {} does not match covariance size {}", "ab"},
    {"min_variance: Sigma^-1 . 1 sums to ~0, cannot normalize", ""},
    {"max_sharpe: Sigma^-1 . mu sums to ~0, cannot normalize", ""},
    {"risk_parity: covariance produced non-positive marginal risk; matrix may not be positive semi-definite", ""},
    {"risk_parity failed to converge to finite weights", ""},
    {"hrp produced degenerate weights", ""},
    {"bounds length {} does not match number of assets {}", "ab"},
    {"bounds have low > high for at least one asset", ""},
    {"bounds cannot satisfy full-investment budget: sum(upper bounds) < 1", ""},
    {"bounds cannot satisfy full-investment budget: sum(lower bounds) > 1", ""},
    {"unable to project weights onto the feasible bounds set", ""},
    {"max_sharpe: no fully invested portfolio within the bounds attains the highest Sharpe ratio; it is only "
     "approached as the weights grow without limit",
     ""},
    {"max_sharpe: no fully invested portfolio within the bounds has a positive expected return", ""},
    {"covariance has a negative variance on its diagonal (asset {})", "a"},
    {"covariance matrix is not positive semi-definite (smallest eigenvalue={}); it is not a covariance", "c"},
};
// Adding a Kind without a row fails to compile here; a reordered row is not caught.
static_assert(sizeof kRows / sizeof kRows[0] == static_cast<std::size_t>(PortfolioError::Kind::NotSemidefinite) + 1);

std::string fill(char what, const PortfolioError::Fields& f) {
  switch (what) {
    case 't': return f.text;
    case 'a': return std::to_string(f.a);
    case 'b': return std::to_string(f.b);
    case 'h': return float_text::plain_decimal(f.value);
    // Covers 'c' and any other letter, so an unknown fill code is shown in scientific form.
    default: return scientific3(f.value);
  }
}

}  // namespace

std::string scientific3(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.3e", v);  // "d.ddde+XX"
  std::string s(buf);
  const std::size_t e = s.find('e');
  std::string out = s.substr(0, e + 1);
  std::size_t i = e + 1;
  // Only a minus sign is kept; "+" is dropped.
  if (s[i] == '-') out += s[i];
  if (s[i] == '-' || s[i] == '+') ++i;
  while (i + 1 < s.size() && s[i] == '0') ++i;
  return out + s.substr(i);
}

PortfolioError::PortfolioError(Kind kind, Fields fields) : kind_(kind), fields_(std::move(fields)) {
  const Row& row = kRows[static_cast<std::size_t>(kind)];
  const char* f = row.fills;
  for (const char* p = row.templ; *p; ++p) {
    // Reading p[1] is in range because p[0] is not the terminator. Once the fill letters run out,
    // any further "{}" is copied literally.
    if (p[0] == '{' && p[1] == '}' && *f) {
      display_ += fill(*f++, fields_);
      // Skips the '}' so the loop resumes after the placeholder.
      ++p;
    } else {
      display_ += *p;
    }
  }
}

}  // namespace norvalis::portfolio
