/*
 * Checks the frame layer end to end. Hand-built Arrow arrays from the fixture are imported into
 * columns, their types are named from Arrow format strings, and they are cast, gathered into
 * frames, filtered, sorted and exported back through the C stream interface. Local helpers build
 * columns through the builders and read any column back as vectors of optionals, so nulls compare
 * directly with std::nullopt. The fixture's release counter shows when imported buffers are let
 * go, which is how the tests observe ownership shared between copies, exports and the import.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "arrow_fixture.hpp"
#include "frame/arrow_io.hpp"

using namespace norvalis::frame;
using fixture::bitmap;
using fixture::bytes;
using fixture::node;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

// wire must run first so the schema and array point into the node. The node must outlive the
// column, because its values are read in place.
Column import(fixture::Node& n) {
  fixture::wire(n);
  return import_array(&n.schema, &n.array);
}

Column f64_column(const std::string& name, const std::vector<std::optional<double>>& xs) {
  PrimitiveBuilder<double> b;
  for (auto x : xs) b.push(x);
  return b.finish(name, DataType::of(TypeId::Float64));
}

Column i64_column(const std::string& name, const std::vector<std::optional<int64_t>>& xs,
                  DataType t = DataType::of(TypeId::Int64)) {
  PrimitiveBuilder<int64_t> b;
  for (auto x : xs) b.push(x);
  return b.finish(name, t);
}

Column str_column(const std::string& name, const std::vector<std::optional<std::string>>& xs) {
  StringBuilder b;
  for (auto& x : xs) x ? b.push(std::string_view(*x)) : b.push_null();
  return b.finish(name);
}

std::vector<std::optional<std::string>> strings(const Column& c) {
  std::vector<std::optional<std::string>> out;
  const StringView v = c.str();
  for (int64_t i = 0; i < v.size(); ++i)
    out.push_back(v.is_valid(i) ? std::optional<std::string>(std::string(v.value(i))) : std::nullopt);
  return out;
}

// Works for any view with size() and get(). The element type is whatever get returns, so nulls
// arrive as empty optionals.
template <class View>
auto values(const View& v) {
  std::vector<decltype(v.get(0))> out;
  for (int64_t i = 0; i < v.size(); ++i) out.push_back(v.get(i));
  return out;
}

}  // namespace

TEST(ArrowImport, PrimitiveWithOffsetAndNullsIsReadInPlaceAndReleasedOnce) {
  fixture::g_releases = 0;
  // Six doubles, row 3 null, viewed from offset 2: rows 1.5(2) null 4.5 5.5.
  auto n = node("g", "x", 4, {bitmap({1, 1, 1, 0, 1, 1}), bytes<double>({0.5, 1.0, 1.5, 99.0, 4.5, 5.5})}, 2);
  {
    Column c = import(*n);
    EXPECT_EQ(n->array.release, nullptr);  // ownership moved to the column
    EXPECT_EQ(c.name(), "x");
    // null_count was left at -1, so this 1 is derived from the validity bits inside the slice.
    EXPECT_EQ(c.null_count(), 1);
    using O = std::optional<double>;
    EXPECT_EQ(values(c.f64()), (std::vector<O>{1.5, std::nullopt, 4.5, 5.5}));
    Column copy = c;  // views share the import
    EXPECT_EQ(fixture::g_releases, 0);
    // Reading a Float64 column through the Int64 accessor throws.
    EXPECT_THROW(c.i64(), FrameError);
  }
  // Both columns are gone here, and a single release shows the shared import is freed exactly
  // once.
  EXPECT_EQ(fixture::g_releases, 1);
}

TEST(ArrowImport, BooleanBitsHonourTheOffset) {
  // No validity buffer means every row is valid. With offset 5 and length 3 the rows are bits 5 to
  // 7, which are 1, 1, 0.
  auto n = node("b", "flag", 3, {{}, bitmap({0, 0, 0, 1, 0, 1, 1, 0, 0, 1})}, 5);
  Column c = import(*n);
  using O = std::optional<bool>;
  EXPECT_EQ(values(c.boolean()), (std::vector<O>{true, true, false}));
}

TEST(ArrowImport, AllStringLayoutsReadTheSameValues) {
  const std::string long1 = "a string longer than twelve bytes", long2 = "another long string value";
  // Utf8 with 32-bit offsets, offset 1: rows "bb", null, long1.
  std::vector<int32_t> o32 = {0, 1, 3, 3, 3 + int32_t(long1.size())};
  const std::string chars = "abb" + long1;
  auto u = node("u", "s", 3, {bitmap({1, 1, 0, 1}), bytes(o32), bytes(std::vector<char>(chars.begin(), chars.end()))}, 1);
  // Utf8View: rows "bb" (inline), null, long1 in buffer 1 at offset 5.
  std::vector<uint8_t> views;
  fixture::put_view(views, "bb", 0, 0);
  // The null row still needs a 16-byte view, so an empty inline one is used.
  fixture::put_view(views, "", 0, 0);
  fixture::put_view(views, long1, 1, 5);
  // Five filler bytes put long1 at offset 5 of the second data buffer, and long2 in the first
  // buffer is never referenced. The last buffer lists the byte sizes of the data buffers, as the
  // string-view layout requires.
  std::string buf1 = "xxxxx" + long1;
  auto v = node("vu", "s", 3, {bitmap({1, 0, 1}), views, bytes(std::vector<char>(long2.begin(), long2.end())),
                               bytes(std::vector<char>(buf1.begin(), buf1.end())),
                               bytes<int64_t>({int64_t(long2.size()), int64_t(buf1.size())})});
  using O = std::optional<std::string>;
  const std::vector<O> want = {"bb", std::nullopt, long1};
  EXPECT_EQ(strings(import(*u)), want);
  Column view_col = import(*v);
  EXPECT_EQ(view_col.dtype().name(), "String");
  EXPECT_EQ(strings(view_col), want);
  // Gathering (and so filtering, sorting, exporting) turns views into offsets.
  EXPECT_EQ(strings(concat(std::vector<Column>{view_col, view_col})).size(), 6u);
}

TEST(ArrowImport, DictionaryStringsDecodeOnACastToString) {
  using O = std::optional<std::string>;
  const auto categorical = [](std::vector<int8_t> codes) {
    // The int8 codes are viewed from offset 1, so the rows use codes 1, 0, 7, 1. Code 9 before the
    // slice is never read, and the row with code 7 is null. The dictionary offsets {0, 3, 7} split
    // "buysell" into code 0 = buy and code 1 = sell.
    auto n = node("c", "side", 4, {bitmap({1, 1, 1, 0, 1}), bytes(codes)}, 1);
    const std::string chars = "buysell";
    n->dictionary = node("u", "", 2, {{}, bytes<int32_t>({0, 3, 7}), bytes(std::vector<char>(chars.begin(), chars.end()))});
    return n;
  };
  auto a = categorical({9, 1, 0, 7, 1});  // rows: sell, buy, null, sell
  const Column c = import(*a);
  EXPECT_EQ(c.dtype().name(), "Categorical");
  EXPECT_EQ(c.null_count(), 1);
  const std::vector<O> want = {"sell", "buy", std::nullopt, "sell"};
  EXPECT_EQ(strings(cast(c, DataType::of(TypeId::String), false)), want);
  // Joined chunks (filters, sorts, streams) keep the values.
  const Column twice = concat(std::vector<Column>{c, c});
  EXPECT_EQ(twice.dtype().name(), "Categorical");
  EXPECT_EQ(strings(cast(twice, DataType::of(TypeId::String), false)).size(), 8u);
  // take picks rows 3 and 1, which decode to sell and buy.
  EXPECT_EQ(strings(cast(take(c, std::vector<int64_t>{3, 1}), DataType::of(TypeId::String), false)),
            (std::vector<O>{"sell", "buy"}));
  // Categorical to Float64 is refused even in a non-strict cast.
  EXPECT_THROW(cast(c, DataType::of(TypeId::Float64), false), FrameError);
  // After the offset the codes are 1, 0, 0, 2. Row 2 is null, but row 3 is valid with code 2, so
  // the import succeeds and only the decoding cast throws.
  auto bad = categorical({0, 1, 0, 0, 2});  // code 2 has no value
  const Column b = import(*bad);
  EXPECT_THROW(cast(b, DataType::of(TypeId::String), false), FrameError);
}

TEST(ArrowImport, StringViewPointingOutsideItsBufferIsRefused) {
  fixture::g_releases = 0;
  std::vector<uint8_t> views;
  // The string is 33 bytes at offset 10, so it needs 43 bytes of a 20-byte buffer.
  fixture::put_view(views, "a string longer than twelve bytes", 0, 10);  // buffer holds only 20 bytes
  auto v = node("vu", "s", 1, {{}, views, std::vector<uint8_t>(20, 'x'), bytes<int64_t>({20})});
  EXPECT_THROW(import(*v), FrameError);
  EXPECT_EQ(fixture::g_releases, 1);  // refused input is still released
}

TEST(ArrowImport, StructFieldsAreSlicedAndCarryTheStructsNulls) {
  // Struct of 3 rows at offset 1 over children of 4 rows; struct row 1 null.
  auto s = node("+s", "sig", 3, {bitmap({1, 1, 0, 1})}, 1);
  // Struct rows 0 to 2 map to child rows 1 to 3. Exposure gives 0.2, null (struct row 1) and 0.4.
  // Long has child values 0, 1, 1 with child validity 1, 1, 0, so row 0 is false, row 1 is null
  // from the struct and row 2 is null from the child.
  s->children.push_back(node("g", "exposure", 4, {{}, bytes<double>({0.1, 0.2, 0.3, 0.4})}));
  s->children.push_back(node("b", "long", 4, {bitmap({1, 1, 1, 0}), bitmap({1, 0, 1, 1})}));
  Column c = import(*s);
  ASSERT_EQ(c.dtype().id, TypeId::Struct);
  EXPECT_EQ(c.dtype().name(),
            "Struct({'exposure': Float64, 'long': Boolean})");
  using OD = std::optional<double>;
  using OB = std::optional<bool>;
  EXPECT_EQ(values(c.field("exposure")->f64()), (std::vector<OD>{0.2, std::nullopt, 0.4}));
  EXPECT_EQ(values(c.field("long")->boolean()), (std::vector<OB>{false, std::nullopt, std::nullopt}));
  // An unknown field name yields a null pointer rather than an exception.
  EXPECT_EQ(c.field("missing"), nullptr);

  // A field of the Null type has no buffers at all (an all-null dict key).
  auto with_null = node("+s", "sig", 2, {{}});
  // The Null format takes an empty buffer list, so only null_count = 2 describes it.
  with_null->children.push_back(node("n", "short", 2, {}));
  with_null->children.back()->null_count = 2;
  const Column n = import(*with_null);
  EXPECT_EQ(n.field("short")->dtype().name(), "Null");
  EXPECT_FALSE(n.field("short")->is_valid(1));
}

TEST(ArrowImport, MalformedArraysAreRefused) {
  // Each refused case has a different defect: a 2-row child under a 3-row struct, a missing values
  // buffer for non-empty rows, and offsets that drop from 3 to 1.
  auto short_child = node("+s", "s", 3, {{}});
  short_child->children.push_back(node("g", "a", 2, {{}, bytes<double>({1, 2})}));
  EXPECT_THROW(import(*short_child), FrameError);
  auto missing_values = node("g", "x", 2, {{}, {}});
  EXPECT_THROW(import(*missing_values), FrameError);
  auto bad_offsets = node("u", "s", 2, {{}, bytes<int32_t>({0, 3, 1}), std::vector<uint8_t>(3, 'a')});
  EXPECT_THROW(import(*bad_offsets), FrameError);
  // A null character buffer is only acceptable when no row has a byte.
  auto no_chars = node("u", "s", 2, {{}, bytes<int32_t>({0, 0, 2}), {}});
  // The offsets {0, 0, 2} give row 1 two bytes, so the missing character buffer is refused.
  EXPECT_THROW(import(*no_chars), FrameError);
  // Every 64-bit offset is 4, so every row is empty and the null character buffer is accepted even
  // though the offsets do not start at 0. From offset 1 the validity bits are 1, 0, giving "" and
  // null.
  auto all_empty = node("U", "s", 2, {bitmap({0, 1, 0}), bytes<int64_t>({4, 4, 4, 4}), {}}, 1);
  EXPECT_EQ(strings(import(*all_empty)), (std::vector<std::optional<std::string>>{"", std::nullopt}));
}

TEST(DataTypes, NamesFollowTheArrowFormat) {
  // Nested types are named from their children; these have none.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"g", "Float64"}, {"f", "Float32"}, {"e", "Float16"}, {"l", "Int64"}, {"i", "Int32"}, {"I", "UInt32"},
      {"b", "Boolean"}, {"u", "String"}, {"U", "String"}, {"vu", "String"}, {"tdD", "Date"}, {"ttn", "Time"},
      {"_pli128", "Int128"}, {"_plu128", "UInt128"}, {"w:8", "Object"}, {"w:4", "Binary"},
      {"d:10,2", "Decimal(precision=10, scale=2)"}, {"d:38,0,128", "Decimal(precision=38, scale=0)"},
      {"tsm:", "Datetime(time_unit='ms', time_zone=None)"}, {"tsu:", "Datetime(time_unit='us', time_zone=None)"},
      {"tsn:Europe/London", "Datetime(time_unit='ns', time_zone='Europe/London')"},
      {"tDu", "Duration(time_unit='us')"}, {"d:x", "Unknown(d:x)"}, {"+m", "Unknown(+m)"}};
  for (const auto& [format, name] : cases) {
    ArrowSchema s{};
    // Only format is set; every other schema field stays zeroed.
    s.format = format.c_str();
    EXPECT_EQ(dtype_from_schema(s).name(), name) << format;
  }
  // Array(Int64, (2, 3)) arrives as an array of 2 arrays of 3; lists and
  // structs name their children.
  ArrowSchema item{}, inner{}, outer{}, list{}, fields{};
  ArrowSchema* inner_children[] = {&item};
  ArrowSchema* outer_children[] = {&inner};
  item.format = "l";
  // +w:n is a fixed-size list of n. Nested ones collapse into one Array type whose shape lists the
  // outer size first.
  inner.format = "+w:3", inner.n_children = 1, inner.children = inner_children;
  outer.format = "+w:2", outer.n_children = 1, outer.children = outer_children;
  EXPECT_EQ(dtype_from_schema(inner).name(), "Array(Int64, shape=(3,))");
  EXPECT_EQ(dtype_from_schema(outer).name(), "Array(Int64, shape=(2, 3))");
  // list reuses outer_children, whose only entry is inner, so it is a list of three-element
  // arrays.
  list.format = "+L", list.n_children = 1, list.children = outer_children;
  EXPECT_EQ(dtype_from_schema(list).name(), "List(Array(Int64, shape=(3,)))");
  // Struct field names come from the child schemas' names, so inner needs one here.
  inner.name = "a";
  fields.format = "+s", fields.n_children = 1, fields.children = outer_children;
  EXPECT_EQ(dtype_from_schema(fields).name(), "Struct({'a': Array(Int64, shape=(3,))})");
  // Dictionary-encoded: an Enum says so in its metadata.
  ArrowSchema values{}, dict{};
  values.format = "vu";
  // C marks int64 dictionary indices; with no metadata the type is Categorical.
  dict.format = "C", dict.dictionary = &values;
  EXPECT_EQ(dtype_from_schema(dict).name(), "Categorical");
  // The metadata uses the C interface layout: a 32-bit pair count, then each key and value
  // prefixed by its 32-bit length. The presence of this key alone changes the name.
  const char meta[] = "\x01\x00\x00\x00" "\x10\x00\x00\x00" "_PL_ENUM_VALUES2" "\x05\x00\x00\x00" "1;a1;";
  dict.metadata = meta;
  EXPECT_EQ(dtype_from_schema(dict).name(), "Enum");
}

TEST(Casts, ToFloat64AndInt64StrictAndLenient) {
  const DataType F = DataType::of(TypeId::Float64), I = DataType::of(TypeId::Int64);
  using OD = std::optional<double>;
  using OI = std::optional<int64_t>;
  // Integers, booleans and numeric strings convert.
  EXPECT_EQ(values(cast(i64_column("a", {1, std::nullopt, -3}), F, true).f64()), (std::vector<OD>{1.0, std::nullopt, -3.0}));
  BoolBuilder bb;
  bb.push(true);
  bb.push(false);
  EXPECT_EQ(values(cast(bb.finish("b"), F, true).f64()), (std::vector<OD>{1.0, 0.0}));
  EXPECT_EQ(values(cast(str_column("s", {"2.5", "+7"}), F, true).f64()), (std::vector<OD>{2.5, 7.0}));
  // Float to Int64 truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
  EXPECT_EQ(values(cast(f64_column("x", {2.9, -2.9}), I, true).i64()), (std::vector<OI>{2, -2}));

  // A value that does not convert fails a strict cast and is null otherwise.
  const Column bad = str_column("s", {"1", "abc", std::nullopt, "x"});
  try {
    cast(bad, F, true);
    FAIL() << "strict cast succeeded";
  } catch (const FrameError& e) {
    // The count covers only the failing non-null values, 2 of the 4 rows, and the message quotes
    // each of them.
    EXPECT_STREQ(e.what(), "conversion from `String` to `Float64` failed in column 's' for 2 out of 4 values: "
                           "[\"abc\", \"x\"]");
  }
  EXPECT_EQ(values(cast(bad, F, false).f64()), (std::vector<OD>{1.0, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_THROW(cast(f64_column("x", {NaN}), I, true), FrameError);
  // 9.3e18 is above the Int64 maximum of about 9.22e18, and 2^63 as UInt64 is one past that
  // maximum, so both fail strictly.
  EXPECT_THROW(cast(f64_column("x", {9.3e18}), I, true), FrameError);
  PrimitiveBuilder<uint64_t> ub;
  ub.push(uint64_t(1) << 63);
  EXPECT_THROW(cast(ub.finish("u", DataType::of(TypeId::UInt64)), I, true), FrameError);
  // Sources without a number in them are refused whatever the mode.
  const Column st = struct_column("st", {f64_column("a", {1.0})});
  EXPECT_THROW(cast(st, F, false), FrameError);
}

TEST(Frames, AssemblyRefusesDuplicateNamesAndUnequalHeights) {
  EXPECT_THROW(DataFrame({f64_column("a", {1}), f64_column("a", {2})}), FrameError);
  EXPECT_THROW(DataFrame({f64_column("a", {1}), f64_column("b", {1, 2})}), FrameError);
  DataFrame df({f64_column("a", {1, 2})});
  try {
    // The error carries a kind, and its message quotes the missing name.
    df.column("zz");
    FAIL();
  } catch (const FrameError& e) {
    EXPECT_EQ(e.kind(), FrameError::Kind::ColumnNotFound);
    EXPECT_NE(std::string(e.what()).find("\"zz\""), std::string::npos);
  }
}

TEST(Frames, FiltersAndStableSort) {
  DataFrame df({str_column("sym", {"B", "A", std::nullopt, "B", "A"}),
                i64_column("t", {5, 3, 1, 3, std::nullopt}),
                f64_column("x", {0, 1, 2, 3, 4})});
  using OD = std::optional<double>;
  // Equality on sym keeps rows 0 and 3; the null sym never matches.
  EXPECT_EQ(values(filter_eq(df, "sym", "B").column("x").f64()), (std::vector<OD>{0, 3}));
  // The range 3..5 includes both ends, keeping rows 0, 1 and 3; the null t is dropped.
  EXPECT_EQ(values(filter_between(df, "t", 3, 5).column("x").f64()), (std::vector<OD>{0, 1, 3}));
  // Nulls first, ties keep their order.
  EXPECT_EQ(values(sort_by(df, "t").column("x").f64()), (std::vector<OD>{4, 2, 1, 3, 0}));
  // By sym the order is null row 2, then A rows 1 and 4, then B rows 0 and 3.
  EXPECT_EQ(values(sort_by(df, "sym").column("x").f64()), (std::vector<OD>{2, 1, 4, 0, 3}));
  // NaN sorts after every number.
  DataFrame f({f64_column("k", {NaN, 2.0, std::nullopt, -1.0}), i64_column("i", {0, 1, 2, 3})});
  using OI = std::optional<int64_t>;
  // The order is null (row 2), -1 (row 3), 2 (row 1), then NaN (row 0).
  EXPECT_EQ(values(sort_by(f, "k").column("i").i64()), (std::vector<OI>{2, 3, 1, 0}));
  // Comparing an Int64 column with a string throws.
  EXPECT_THROW(filter_eq(df, "t", "x"), FrameError);
  // The lazy form runs the same steps on collect and reports their errors.
  LazyFrame lf(df);
  // The rows with sym A are 1 and 4, so the height is 2.
  EXPECT_EQ(lf.filter_eq("sym", "A").sort_by("t").collect().height(), 2);
  EXPECT_THROW(lf.sort_by("nope").collect(), FrameError);
}

TEST(ArrowExport, StreamRoundTripKeepsNamesTypesValuesAndNulls) {
  fixture::g_releases = 0;
  // An imported, sliced string-view column and a struct go out and back.
  std::vector<uint8_t> views;
  // Three views sliced from offset 1 leave "A" and the long string; "skip" lies outside the slice.
  for (const char* s : {"skip", "A", "a string longer than twelve bytes"}) fixture::put_view(views, s, 0, 0);
  std::string data = "a string longer than twelve bytes";
  auto v = node("vu", "sym", 2, {bitmap({1, 1, 1}), views, bytes(std::vector<char>(data.begin(), data.end())),
                                 bytes<int64_t>({int64_t(data.size())})}, 1);
  Column sym = import(*v);
  DataFrame df({sym, f64_column("x", {1.5, std::nullopt}),
                i64_column("ts", {1000, 2000}, DataType::datetime(TimeUnit::Milliseconds, "UTC")),
                struct_column("st", {f64_column("a", {3.0, 4.0})}, bitmap({0, 1}), 1)});
  ArrowArrayStream stream{};
  export_stream(df, &stream);
  const DataFrame back = import_stream(&stream);
  // Importing the stream consumes it and nulls its release.
  EXPECT_EQ(stream.release, nullptr);
  ASSERT_EQ(back.names(), df.names());
  // Types are compared whole, so the millisecond UTC datetime must keep both unit and zone.
  for (size_t k = 0; k < df.width(); ++k) EXPECT_EQ(back.columns()[k].dtype(), df.columns()[k].dtype()) << k;
  EXPECT_EQ(strings(back.column("sym")), (std::vector<std::optional<std::string>>{"A", data}));
  EXPECT_EQ(values(back.column("x").f64()), (std::vector<std::optional<double>>{1.5, std::nullopt}));
  EXPECT_EQ(values(back.column("ts").datetime()), (std::vector<std::optional<int64_t>>{1000, 2000}));
  EXPECT_EQ(values(back.column("st").field("a")->f64()), (std::vector<std::optional<double>>{std::nullopt, 4.0}));

  // A single exported column keeps the imported buffers alive until released.
  ArrowSchema schema{};
  ArrowArray array{};
  auto producer = node("g", "y", 2, {{}, bytes<double>({7, 8})});
  {
    Column x = import(*producer);
    export_column(x, &schema, &array);
  }
  // The column is gone, yet nothing has been released, because the exported array still holds the
  // import.
  EXPECT_EQ(fixture::g_releases, 0);
  EXPECT_STREQ(schema.format, "g");
  EXPECT_EQ(static_cast<const double*>(array.buffers[1])[1], 8.0);
  // Releasing the array drops the last reference and triggers the single fixture release. The
  // schema is released separately.
  array.release(&array);
  schema.release(&schema);
  EXPECT_EQ(fixture::g_releases, 1);
}

TEST(Builders, NullsAreKeptWhereverTheyFall) {
  // Position of the first null relative to the bitmap's byte boundaries.
  for (size_t at : {0u, 1u, 7u, 8u, 9u}) {
    std::vector<std::optional<double>> xs(10, 1.0);
    xs[at] = std::nullopt;
    const Column c = f64_column("x", xs);
    EXPECT_EQ(c.null_count(), 1) << at;
    EXPECT_EQ(values(c.f64()), xs) << at;
    // take keeps the null when the null row is gathered first.
    EXPECT_EQ(values(take(c, std::vector<int64_t>{int64_t(at), 0}).f64())[0], std::nullopt) << at;
  }
  // Index 1 is past the end of a one-row column.
  EXPECT_THROW(take(f64_column("x", {1.0}), std::vector<int64_t>{1}), FrameError);
}

TEST(Frames, UnreadColumnsTravelAsTypeAndLength) {
  // A list column the backtest never reads must not stop filters, sorts or
  // chunk concatenation of the frame around it.
  auto list = node("+l", "tags", 3, {{}, bytes<int32_t>({0, 1, 1, 2})});
  // List offsets {0, 1, 1, 2} give the rows [1.0], [] and [2.0].
  list->children.push_back(node("g", "item", 2, {{}, bytes<double>({1, 2})}));
  const Column tags = import(*list);
  EXPECT_EQ(tags.dtype().name(), "List(Float64)");
  const DataFrame df({tags, str_column("sym", {"A", "B", "A"})});
  // The A rows 0 and 2 survive the filter and the sort with their list values carried along.
  const DataFrame a = sort_by(filter_eq(df, "sym", "A"), "sym");
  EXPECT_EQ(a.height(), 2);
  EXPECT_EQ(a.column("tags").size(), 2);
  EXPECT_EQ(concat(std::vector<Column>{tags, tags}).size(), 6);
  EXPECT_THROW(cast(tags, DataType::of(TypeId::Float64), false), FrameError);
  ArrowArrayStream stream{};
  export_stream(df, &stream);
  ArrowSchema schema{};
  // Exporting succeeded, but reading the schema back fails and sets an error message; the stream
  // must still be released.
  EXPECT_NE(stream.get_schema(&stream, &schema), 0);  // cannot be handed back
  EXPECT_NE(stream.get_last_error(&stream), nullptr);
  stream.release(&stream);
}
