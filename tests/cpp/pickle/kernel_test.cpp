// The row walk behind every plugin kernel, over several inputs whose chunk
// boundaries, offsets and validity bitmaps all differ.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "py/plugins/plugin.hpp"

namespace pl = norvalis_py::plugins;

namespace {

struct Recorder {
  std::vector<std::string> rows;
  void null() { rows.push_back("null"); }
  void nan() { rows.push_back("nan"); }
  template <std::size_t N>
  void valid(const std::array<double, N>& x) {
    std::string s;
    for (double v : x) s += (s.empty() ? "" : ",") + std::to_string(static_cast<int>(v));
    rows.push_back(s);
  }
};

// A column over `values` (NaN where given) cut into chunks at `cuts`, each
// chunk read through a validity bitmap shifted by `shift` bits; `nulls`
// lists the null rows.
struct Fixture {
  std::vector<double> values;
  std::vector<std::uint8_t> bits;
  pl::ColumnView<double> view;

  Fixture(std::vector<double> v, std::vector<std::int64_t> cuts, std::vector<std::int64_t> nulls, std::int64_t shift)
      : values(std::move(v)), bits((values.size() + shift + 7) / 8 + 1, 0xff) {
    for (std::int64_t r : nulls) bits[(r + shift) >> 3] &= static_cast<std::uint8_t>(~(1u << ((r + shift) & 7)));
    std::int64_t start = 0;
    cuts.push_back(static_cast<std::int64_t>(values.size()));
    for (std::int64_t end : cuts) {
      view.chunks.push_back({values.data() + start, nulls.empty() ? nullptr : bits.data(), start + shift, end - start});
      start = end;
    }
    view.length = static_cast<std::int64_t>(values.size());
  }
};

}  // namespace

TEST(RowWalk, ThreeInputsWithDifferentChunkingStopAtTheShortest) {
  const double nan = std::nan("");
  Fixture a({1, 2, 3, 4, 5, 6, 7}, {2, 2, 5}, {3}, 3);  // an empty chunk in the middle
  Fixture b({10, nan, 30, 40, 50, 60}, {1, 4}, {}, 0);
  Fixture c({100, 200, nan, 400, 500, 600, 700, 800}, {3, 6, 7}, {5}, 5);
  std::array<pl::ColumnView<double>, 3> cols = {a.view, b.view, c.view};
  Recorder r;
  pl::detail::walk_rows<3>(cols, 6, r);
  // Row 1: NaN in b; row 2: NaN in c; row 3: null in a (null wins over
  // nothing); row 5: null in c; the 7th row of a and c is never read.
  EXPECT_EQ(r.rows, (std::vector<std::string>{"1,10,100", "nan", "nan", "null", "5,50,500", "null"}));
}

TEST(RowWalk, NullTakesPrecedenceOverNaN) {
  const double nan = std::nan("");
  Fixture a({nan, 1}, {}, {}, 0);
  Fixture b({1, 2}, {}, {0}, 0);
  std::array<pl::ColumnView<double>, 2> cols = {a.view, b.view};
  Recorder r;
  pl::detail::walk_rows<2>(cols, 2, r);
  EXPECT_EQ(r.rows, (std::vector<std::string>{"null", "1,2"}));
}
