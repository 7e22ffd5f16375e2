/*
 * Tests for the keyword-record reader, which decodes a pickle into a plain struct described by its
 * `record_name` and `fields()`. Each case turns a hex string into bytes and calls
 * `parse_plugin_kwargs`, which either returns the record or throws `Error`. `read` folds both
 * outcomes into a variant, and `error_of` flattens that variant into one string, so every
 * expectation is an exact string compare. The cases pin down several things: exact message texts,
 * dictionary and positional forms, numeric conversions and ranges, how all pickle protocols are
 * read, where malformed input fails, global references, shared and recursive structures, depth
 * limits, and the float and quote spellings used inside messages.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "py/plugins/pickle/pickle.hpp"
#include "py/plugins/pickle/record.hpp"
#include "py/plugins/classic_kwargs.hpp"
#include "py/plugins/plugin.hpp"

namespace kw = norvalis_py::plugins::kwargs;
using norvalis_py::plugins::BbandsKwargs;
using norvalis_py::plugins::MacdKwargs;
using norvalis_py::plugins::pickle::Error;

namespace {

// A one-field record whose type name appears in the expected messages, such as "expected struct
// SmaKwargs with 1 element".
struct SmaKwargs {
  std::uint64_t period;
  static constexpr std::string_view record_name = "SmaKwargs";
  static constexpr auto fields() { return std::tuple{kw::field("period", &SmaKwargs::period)}; }
};


// Reads two hex digits per byte and drops a trailing odd digit; `std::stoi` throws on a pair that
// is not hex, so every literal below must be well-formed hex.
std::vector<std::uint8_t> hex(std::string_view h) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// The record, or the reader's message.
template <class R>
std::variant<R, std::string> read(const std::vector<std::uint8_t>& b) {
  try {
    // For an empty vector `data()` may be null; the zero-length cases further down rely on the
    // reader not touching the pointer when the length is 0.
    return kw::parse_plugin_kwargs<R>(b.data(), b.size());
  } catch (const Error& e) {
    return std::string(e.what());
  }
}

// Gives the message on failure and "period=N" on success, so a single `EXPECT_EQ` covers both
// outcomes and a wrong value shows up the same way as a wrong error.
std::string error_of(const std::variant<SmaKwargs, std::string>& r) {
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "period=" + std::to_string(std::get<SmaKwargs>(r).period);
}

}  // namespace

// Pickles made by Python's pickle.dumps(value, protocol=5); the first column
// is the Python value.
TEST(KwargsRecord, SingleFieldRecordValuesAndMessages) {
  struct Case {
    const char* python;
    const char* pickle;
    // An integer alternative is the period the record must hold; a string alternative is the exact
    // message expected.
    std::variant<std::uint64_t, const char*> want;
  };
  const Case cases[] = {
      {R"({"period": 14, "extra": [1, "x", None]})", "80059523000000000000007d94288c06706572696f64944b0e8c056578747261945d94284b018c0178944e65752e", 14u},
      {R"([14])", "80059506000000000000005d944b0e612e", 14u},
      {R"((14, "ignored", 3.5))", "80059518000000000000004b0e8c0769676e6f7265649447400c00000000000087942e", 14u},
      {R"(frozenset([5]))", "8005950600000000000000284b0591942e", 5u},
      {R"({b"period": 7})", "8005950f000000000000007d944306706572696f64944b07732e", 7u},
      {R"({"period": 0})", "8005950f000000000000007d948c06706572696f64944b00732e", 0u},
      {R"({"period": 2**63-1})", "80059517000000000000007d948c06706572696f64948a08ffffffffffffff7f732e", 9223372036854775807u},
      {R"([])", "80055d942e", "decoding error: invalid length 0, expected struct SmaKwargs with 1 element"},
      {R"({"period": 14.0})", "80059516000000000000007d948c06706572696f649447402c000000000000732e", "decoding error: invalid type: floating point `14.0`, expected usize"},
      {R"({"period": 1.5})", "80059516000000000000007d948c06706572696f6494473ff8000000000000732e", "decoding error: invalid type: floating point `1.5`, expected usize"},
      {R"({"period": True})", "8005950e000000000000007d948c06706572696f649488732e", "decoding error: invalid type: boolean `true`, expected usize"},
      {R"({"period": -1})", "80059512000000000000007d948c06706572696f64944affffffff732e", "decoding error: invalid value: integer `-1`, expected usize"},
      {R"({"period": -2**63})", "80059517000000000000007d948c06706572696f64948a080000000000000080732e", "decoding error: invalid value: integer `-9223372036854775808`, expected usize"},
      {R"({"period": 2**63})", "80059518000000000000007d948c06706572696f64948a09000000000000008000732e", "decoding error: invalid value: integer too large"},
      {R"({"period": 1, b"period": 2})", "8005951b000000000000007d94288c06706572696f64944b014306706572696f64944b02752e", "decoding error: duplicate field `period`"},
      // A hand-made pickle setting "period" twice: pairs are not merged.
      {R"(SETITEMS "period" 1 "period" 2)", "80057d94288c06706572696f644b018c06706572696f644b02752e", "decoding error: duplicate field `period`"},
      {R"({1: 2, "period": 3})", "80059514000000000000007d94284b014b028c06706572696f64944b03752e", "decoding error: invalid type: integer `1`, expected field identifier"},
      {R"({2**70: 1})", "80059511000000000000007d948a090000000000000000404b01732e", "decoding error: invalid value: integer too large"},
      {R"(14)", "80054b0e2e", "decoding error: invalid type: integer `14`, expected struct SmaKwargs"},
      {R"(None)", "80054e2e", "decoding error: invalid type: unit value, expected struct SmaKwargs"},
      {R"("p")", "80059505000000000000008c0170942e", "decoding error: invalid type: string \"p\", expected struct SmaKwargs"},
      {R"({"window": 14})", "8005950f000000000000007d948c0677696e646f77944b0e732e", "decoding error: missing field `period`"},
      {R"({"period": "abc\n"})", "80059514000000000000007d948c06706572696f64948c046162630a94732e", "decoding error: invalid type: string \"abc\\n\", expected usize"},
      {R"({"period": b"x"})", "80059511000000000000007d948c06706572696f649443017894732e", "decoding error: invalid type: byte array, expected usize"},
      {R"({"period": {}})", "8005950f000000000000007d948c06706572696f64947d94732e", "decoding error: invalid type: map, expected usize"},
      {R"({"period": (1,)})", "80059511000000000000007d948c06706572696f64944b018594732e", "decoding error: invalid type: sequence, expected usize"},
      {R"({"period": None})", "8005950e000000000000007d948c06706572696f64944e732e", "decoding error: invalid type: unit value, expected usize"},
  };
  // Every case runs even after a failure, and each failure is labelled with the Python source of
  // its pickle.
  for (const Case& c : cases) {
    const auto got = read<SmaKwargs>(hex(c.pickle));
    if (std::holds_alternative<std::uint64_t>(c.want)) {
      EXPECT_EQ(error_of(got), "period=" + std::to_string(std::get<std::uint64_t>(c.want))) << c.python;
    } else {
      EXPECT_EQ(error_of(got), std::get<const char*>(c.want)) << c.python;
    }
  }
}

TEST(KwargsRecord, MixedFieldTypes) {
  // Integers become floats for f64 fields; u8 takes 0..255 only.
  auto ok = read<BbandsKwargs>(hex("8005953e000000000000007d94288c0a74696d65706572696f64944b148c076e626465767570944b028c076e62646576646e944740040000000000008c066d6174797065944bff752e"));
  // The integer 2 given for `nbdevup` is accepted and stored as 2.0, and 255 is the largest value
  // the u8 field `matype` takes.
  ASSERT_TRUE(std::holds_alternative<BbandsKwargs>(ok));  // {"timeperiod": 20, "nbdevup": 2, "nbdevdn": 2.5, "matype": 255}
  const auto b = std::get<BbandsKwargs>(ok);
  EXPECT_EQ(b.timeperiod, 20u);
  EXPECT_EQ(b.nbdevup, 2.0);
  EXPECT_EQ(b.nbdevdn, 2.5);
  EXPECT_EQ(b.matype, 255);
  // A list fills the fields in declaration order: `timeperiod`=20, `nbdevup`=-2 (a negative
  // integer converted to float), `nbdevdn`=1e300, `matype`=0.
  auto pos = read<BbandsKwargs>(hex("80059517000000000000005d94284b144afeffffff477e37e43c8800759c4b00652e"));  // [20, -2, 1e300, 0]
  ASSERT_TRUE(std::holds_alternative<BbandsKwargs>(pos));
  EXPECT_EQ(std::get<BbandsKwargs>(pos).nbdevup, -2.0);
  EXPECT_EQ(std::get<BbandsKwargs>(pos).nbdevdn, 1e300);

  // Failures cover u8 bounds on both sides, an integer beyond 64 bits refused even for a float
  // field, a list too short for four fields, and a dictionary missing three fields.
  const std::pair<const char*, const char*> failures[] = {
      // matype 256, -1
      {"8005953f000000000000007d94288c0a74696d65706572696f64944b148c076e626465767570944b028c076e62646576646e944740040000000000008c066d6174797065944d0001752e",
       "decoding error: invalid value: integer `256`, expected u8"},
      {"80059541000000000000007d94288c0a74696d65706572696f64944b148c076e626465767570944b028c076e62646576646e944740040000000000008c066d6174797065944affffffff752e",
       "decoding error: invalid value: integer `-1`, expected u8"},
      // nbdevup 2**64
      {"80059547000000000000007d94288c0a74696d65706572696f64944b148c076e626465767570948a090000000000000000018c076e62646576646e944740040000000000008c066d6174797065944b01752e",
       "decoding error: invalid value: integer too large"},
      {"80059510000000000000005d94284b14474000000000000000652e", "decoding error: invalid length 2, expected struct BbandsKwargs with 4 elements"},
      // {"nbdevup": 1.0}: the first missing field in declaration order
      {"80059517000000000000007d948c076e62646576757094473ff0000000000000732e", "decoding error: missing field `timeperiod`"},
  };
  // The assert stops the loop at the first input that wrongly yields a record, before `std::get`
  // on the message.
  for (auto [p, want] : failures) {
    auto r = read<BbandsKwargs>(hex(p));
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << want;
    EXPECT_EQ(std::get<std::string>(r), want);
  }
  // [12, 26] for a three-field record
  auto m = read<MacdKwargs>(hex("80055d94284b0c4b1a652e"));
  // A two-element list against a three-field record gives the same length message as the
  // four-field case, with the count taken from the record.
  ASSERT_TRUE(std::holds_alternative<std::string>(m));
  EXPECT_EQ(std::get<std::string>(m), "decoding error: invalid length 2, expected struct MacdKwargs with 3 elements");
}

// The same dictionary pickled with protocols 0 to 5; the "extra" value mixes text and binary
// opcodes, long integers, memo references and nested lists.
TEST(KwargsRecord, EveryProtocolReadsTheSameRecord) {
  // {"period": 14, "extra": [1, "xé", None, 2.5, (True,), 2**80, -7, 300, 70000, [[]]]}, protocols 0 to 5
  const char* pickles[] = {
      "286470300a56706572696f640a70310a4931340a735665787472610a70320a286c70330a49310a615678e90a70340a614e6146322e350a61284930310a7470350a614c313230383932353831393631343632393137343730363137364c0a61492d370a61493330300a614937303030300a61286c70360a286c70370a6161732e",
      "7d7100285806000000706572696f6471014b0e5805000000657874726171025d7103284b01580300000078c3a971044e474004000000000000284930310a7471054c313230383932353831393631343632393137343730363137364c0a4af9ffffff4d2c014a701101005d71065d71076165752e",
      "80027d7100285806000000706572696f6471014b0e5805000000657874726171025d7103284b01580300000078c3a971044e474004000000000000888571058a0b00000000000000000000014af9ffffff4d2c014a701101005d71065d71076165752e",
      "80037d7100285806000000706572696f6471014b0e5805000000657874726171025d7103284b01580300000078c3a971044e474004000000000000888571058a0b00000000000000000000014af9ffffff4d2c014a701101005d71065d71076165752e",
      "80049550000000000000007d94288c06706572696f64944b0e8c056578747261945d94284b018c0378c3a9944e4740040000000000008885948a0b00000000000000000000014af9ffffff4d2c014a701101005d945d946165752e",
      "80059550000000000000007d94288c06706572696f64944b0e8c056578747261945d94284b018c0378c3a9944e4740040000000000008885948a0b00000000000000000000014af9ffffff4d2c014a701101005d945d946165752e",
  };
  // Each protocol must yield period 14, and the unused "extra" key must decode without error.
  for (const char* p : pickles) EXPECT_EQ(error_of(read<SmaKwargs>(hex(p))), "period=14") << p;
}

TEST(KwargsRecord, MalformedBytes) {
  // This 17-byte pickle of [14] is the base for the truncation and trailing-byte cases.
  const std::vector<std::uint8_t> valid = hex("80059506000000000000005d944b0e612e");  // [14]
  // Zero bytes: the pointer is not even looked at.
  EXPECT_EQ(error_of(read<SmaKwargs>({})), "eval error at offset 0: EOF while parsing");
  // A bogus non-null pointer with length 0 must be rejected before any read; `FAIL()` catches the
  // case where nothing is thrown.
  try {
    kw::parse_plugin_kwargs<SmaKwargs>(reinterpret_cast<const std::uint8_t*>(0x1), 0);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "eval error at offset 0: EOF while parsing");
  }
  // Every truncation fails cleanly, and nothing is read past the end.
  for (std::size_t n = 0; n < valid.size(); ++n) {
    std::vector<std::uint8_t> cut(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(error_of(read<SmaKwargs>(cut)).rfind("eval error at offset ", 0), 0u) << n;
  }
  auto trailing = valid;
  trailing.push_back('.');
  // The appended byte sits at index 17, just past the 17 valid bytes, and that is the offset the
  // message reports.
  EXPECT_EQ(error_of(read<SmaKwargs>(trailing)), "eval error at offset 17: trailing bytes found");
  // A record error is found before the trailing bytes are looked at.
  auto empty_list = hex("80055d942e");
  // The empty list violates the record, and that error wins over the extra byte that follows.
  empty_list.push_back(0);
  EXPECT_EQ(error_of(read<SmaKwargs>(empty_list)), "decoding error: invalid length 0, expected struct SmaKwargs with 1 element");
  // Each malformed opcode stream is named by its own message together with the offset at which
  // decoding stopped.
  EXPECT_EQ(error_of(read<SmaKwargs>(hex("8005ff"))), "eval error at offset 2: invalid opcode 0xff");
  EXPECT_EQ(error_of(read<SmaKwargs>(hex("8006"))), "eval error at offset 0: unsupported pickle protocol 6");
  EXPECT_EQ(error_of(read<SmaKwargs>(hex("80052e"))), "eval error at offset 2: pickle stack underflow");
  EXPECT_EQ(error_of(read<SmaKwargs>(hex("8005680c2e"))), "eval error at offset 2: missing memo entry 12");
  // BINUNICODE claiming 4 GiB: refused without allocating it.
  EXPECT_EQ(error_of(read<SmaKwargs>(hex("800558ffffffff"))), "eval error at offset 7: EOF while parsing");
}

// Global references are never resolved into objects; they fail when reached, even inside a value
// the record does not use.
TEST(KwargsRecord, GlobalsAreRefusedNeverResolved) {
  const std::pair<const char*, const char*> cases[] = {
      // {"period": Fraction(1, 2)}: STACK_GLOBAL + REDUCE
      {"8005952e000000000000007d948c06706572696f64948c096672616374696f6e73948c084672616374696f6e9493944b014b0286945294732e",
       "decoding error: unresolved global reference"},
      // {"period": 4, "f": Fraction(1, 2)}: a skipped value is still checked
      {"80059535000000000000007d94288c06706572696f64944b048c0166948c096672616374696f6e73948c084672616374696f6e9493944b014b0286945294752e",
       "decoding error: unresolved global reference"},
      // Fraction(1, 2) at top level
      {"80059522000000000000008c096672616374696f6e73948c084672616374696f6e9493944b014b02869452942e", "decoding error: unresolved global reference"},
      // [4, Fraction(1, 2)]: surplus elements are not read at all
      {"80059528000000000000005d94284b048c096672616374696f6e73948c084672616374696f6e9493944b014b0286945294652e", "period=4"},
      // protocol 0: c__builtin__\neval\n(S'1'\ntR. at top level
      {"635f5f6275696c74696e5f5f0a6576616c0a28532731270a74522e", "decoding error: unresolved global reference"},
  };
  // In the positional case the second element is never read, so its global does no harm and the
  // result is period=4.
  for (auto [p, want] : cases) EXPECT_EQ(error_of(read<SmaKwargs>(hex(p))), want) << p;
}

// Self-containing values are refused whether they sit under an unused key, at the top level or
// under the wanted key itself.
TEST(KwargsRecord, SharedAndSelfContainingStructures) {
  const std::pair<const char*, const char*> cases[] = {
      // l = []; l.append(l); {"period": 14, "x": l}
      {"80059519000000000000007d94288c06706572696f64944b0e8c0178945d94680361752e", "decoding error: recursive structure found"},
      // l = []; l.append(l); l  (read by position)
      {"80059506000000000000005d946800612e", "decoding error: recursive structure found"},
      // d = {}; d["period"] = d
      {"8005950f000000000000007d948c06706572696f64946800732e", "decoding error: recursive structure found"},
  };
  for (auto [p, want] : cases) EXPECT_EQ(error_of(read<SmaKwargs>(hex(p))), want) << p;

  // a = []; 60 times a = [a, a]: 2**60 paths through one shared list each
  // level; checking the skipped value must visit each list once.
  const auto full = hex(
      "8005957e010000000000007d94288c0178945d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94285d94683e65683d65683c65683b65683a65683965683865683765683665683565683465683365683265683165683065682f65682e65682d65682c65682b65682a65682965682865682765682665682565682465682365682265682165682065681f65681e65681d65681c65681b65681a65681965681865681765681665681565681465681365681265681165681065680f65680e65680d65680c65680b65680a656809656808656807656806656805656804656803658c06706572696f64944b03752e");
  // The unused "x" value reuses one list at every level; a walk that followed each path instead of
  // each list once would never finish.
  EXPECT_EQ(error_of(read<SmaKwargs>(full)), "period=3");

  // {"x": ((((...)))) nested `levels` deep, "period": 1}: one byte per
  // level. An ignored value is read however deep Python could have nested
  // it; beyond the depth limit it is refused instead of exhausting anything.
  auto nested = [](std::size_t levels) {
    // Builds a dictionary whose "x" value is nested `levels` deep, one repeated byte per level,
    // followed by "period" set to 1.
    std::vector<std::uint8_t> deep = {0x80, 0x05, '}', 0x8c, 1, 'x', ')'};
    deep.insert(deep.end(), levels, 0x85);
    for (std::uint8_t b : {std::uint8_t{'s'}, std::uint8_t{0x8c}, std::uint8_t{6}}) deep.push_back(b);
    for (char c : std::string("period")) deep.push_back(static_cast<std::uint8_t>(c));
    for (std::uint8_t b : {std::uint8_t{'K'}, std::uint8_t{1}, std::uint8_t{'s'}, std::uint8_t{'.'}}) deep.push_back(b);
    return deep;
  };
  // Both 1000 and 100000 levels are read in full, even though the value is ignored.
  EXPECT_EQ(error_of(read<SmaKwargs>(nested(1000))), "period=1");
  EXPECT_EQ(error_of(read<SmaKwargs>(nested(100000))), "period=1");
  // One level more than 100000 is refused, which places the depth limit exactly between these two
  // cases.
  EXPECT_EQ(error_of(read<SmaKwargs>(nested(100001))), "decoding error: recursion limit exceeded");
}

TEST(KwargsRecord, SinglePeriodPositionalReader) {
  using norvalis_py::plugins::statistics::SinglePeriodKwargs;
  namespace pk = norvalis_py::plugins::pickle;
  // Decodes the bytes into a document first and then reads its root by position; the decode step
  // sits outside the try, so only record errors become strings here.
  auto positional = [](const char* p) -> std::string {
    const auto b = hex(p);
    const pk::Document doc = pk::decode(b.data(), b.size());
    try {
      return "timeperiod=" + std::to_string(SinglePeriodKwargs::read_positional(doc, doc.root).timeperiod);
    } catch (const Error& e) {
      return e.what();
    }
  };
  // Surplus tuple elements are ignored, so only the leading 14 is read.
  EXPECT_EQ(positional("80059518000000000000004b0e8c0769676e6f7265649447400c00000000000087942e"), "timeperiod=14");  // (14, "ignored", 3.5)
  EXPECT_EQ(positional("80055d942e"), "decoding error: invalid length 0, expected struct SinglePeriodKwargs with 1 element");  // []
  EXPECT_EQ(positional("80059505000000000000005d944e612e"), "decoding error: invalid type: unit value, expected usize");  // [None]
  // A bare integer root is neither a list nor a tuple, so the positional reader reports the record
  // type as expected.
  EXPECT_EQ(positional("80054b0e2e"), "decoding error: invalid type: integer `14`, expected struct SinglePeriodKwargs");  // 14
}

TEST(KwargsRecord, ErrorTextTemplate) {
  // The message is wrapped in single quotes after a fixed prefix, with a blank line and a hint
  // line after it.
  EXPECT_EQ(kw::kwargs_error_text("decoding error: missing field `period`"),
            "could not parse kwargs: 'decoding error: missing field `period`'\n\nCheck: registration of kwargs in the plugin.");
}

TEST(Pickle, FloatDisplayFollowsTheReaderVocabulary) {
  using norvalis_py::plugins::pickle::display_float;
  // Integral values keep ".0", large and small magnitudes are written out in full digits without
  // an exponent, and NaN and infinity use the spellings shown.
  const std::pair<double, const char*> cases[] = {{14.0, "14.0"}, {1.5, "1.5"}, {-0.0, "-0.0"}, {1e20, "100000000000000000000.0"}, {1e23, "100000000000000000000000.0"},
                                                  {1e-7, "0.0000001"}, {0.1, "0.1"}, {__builtin_nan(""), "NaN"}, {-__builtin_inf(), "-inf"}};
  for (auto [x, want] : cases) EXPECT_EQ(display_float(x), want);
  // Quote, backslash and tab get backslash escapes, a control byte becomes a braced code point,
  // and UTF-8 text passes through unchanged.
  EXPECT_EQ(norvalis_py::plugins::pickle::debug_quote("a\"\\\t\x01\xc3\xa9"), "\"a\\\"\\\\\\t\\u{1}\xc3\xa9\"");
}

namespace {
// A float field followed by a bool field, used to show that neither type accepts the other.
struct SpotCallKwargs {
  double spot;
  bool is_call;
  static constexpr std::string_view record_name = "SpotCallKwargs";
  static constexpr auto fields() {
    return std::tuple{kw::field("spot", &SpotCallKwargs::spot), kw::field("is_call", &SpotCallKwargs::is_call)};
  }
};
}  // namespace

// A boolean field takes a pickled bool and nothing else, not even 0 or 1.
TEST(KwargsRecord, BooleanField) {
  struct Case {
    const char* value;  // the Python value pickled
    const char* pickle;
    // Holds the spot truncated to an int and the flag as 0 or 1, for example "100/1".
    const char* want;   // "spot/is_call" or the message
  };
  const Case cases[] = {
      {"(100.0, True)", "8005950d000000000000004740590000000000008886942e", "100/1"},
      {"{'spot': 100, 'is_call': False, 'x': 1}",
       "8005951f000000000000007d94288c0473706f74944b648c0769735f63616c6c94898c0178944b01752e", "100/0"},
      {"{'is_call': True}", "8005950f000000000000007d948c0769735f63616c6c9488732e", "decoding error: missing field `spot`"},
      {"{'spot': 1.0, 'is_call': 1}",
       "80059521000000000000007d94288c0473706f7494473ff00000000000008c0769735f63616c6c944b01752e",
       "decoding error: invalid type: integer `1`, expected a boolean"},
      {"[2.5]", "8005950d000000000000005d94474004000000000000612e",
       "decoding error: invalid length 1, expected struct SpotCallKwargs with 2 elements"},
      {"{'spot': True, 'is_call': True}",
       "80059518000000000000007d94288c0473706f7494888c0769735f63616c6c9488752e",
       "decoding error: invalid type: boolean `true`, expected f64"},
  };
  for (const Case& c : cases) {
    const auto r = read<SpotCallKwargs>(hex(c.pickle));
    // `std::to_string` on a bool promotes it to int, which gives the "1" or "0" after the slash.
    const std::string got = std::holds_alternative<std::string>(r)
                                ? std::get<std::string>(r)
                                : std::to_string(static_cast<int>(std::get<SpotCallKwargs>(r).spot)) + "/" +
                                      std::to_string(std::get<SpotCallKwargs>(r).is_call);
    EXPECT_EQ(got, c.want) << c.value;
  }
}

namespace {
// A sequence field followed by an integer, so the positional form ([1.0], 2) fills both.
struct WeightsKwargs {
  std::vector<double> weights;
  std::uint64_t k;
  static constexpr std::string_view record_name = "WeightsKwargs";
  static constexpr auto fields() {
    return std::tuple{kw::field("weights", &WeightsKwargs::weights), kw::field("k", &WeightsKwargs::k)};
  }
};
}  // namespace

// A sequence-of-float field takes a list, tuple, set or frozen set of
// numbers (integers converted); anything else names "a sequence", and an
// element that is no number names "f64".
TEST(KwargsRecord, SequenceOfFloatField) {
  // Successes cover a list with an integer converted to float, a tuple, an empty tuple and a
  // frozen set; failures cover non-sequences, bad elements, an oversized integer, self-reference
  // and a missing field.
  const std::pair<const char*, const char*> cases[] = {
      // {'weights': [0.5, 2, 1.5], 'k': 3}
      {"8005952d000000000000007d94288c0777656967687473945d9428473fe00000000000004b02473ff8000000000000658c016b944b03752e", "0.5,2,1.5/3"},
      // ([1.0], 2)
      {"80059511000000000000005d94473ff0000000000000614b0286942e", "1/2"},
      // {'weights': (), 'k': 0}
      {"80059516000000000000007d94288c077765696768747394298c016b944b00752e", "/0"},
      // {'weights': frozenset([4.0]), 'k': 1}
      {"80059521000000000000007d94288c0777656967687473942847401000000000000091948c016b944b01752e", "4/1"},
      // {'weights': 1.0, 'k': 1}
      {"8005951e000000000000007d94288c077765696768747394473ff00000000000008c016b944b01752e",
       "decoding error: invalid type: floating point `1.0`, expected a sequence"},
      // {'weights': {'a': 1}, 'k': 1}
      {"8005951e000000000000007d94288c0777656967687473947d948c0161944b01738c016b944b01752e",
       "decoding error: invalid type: map, expected a sequence"},
      // {'weights': 'ab', 'k': 1}
      {"8005951a000000000000007d94288c0777656967687473948c026162948c016b944b01752e",
       "decoding error: invalid type: string \"ab\", expected a sequence"},
      // {'weights': None, 'k': 1}
      {"80059516000000000000007d94288c0777656967687473944e8c016b944b01752e",
       "decoding error: invalid type: unit value, expected a sequence"},
      // {'weights': [1.0, 'x'], 'k': 1}
      {"80059526000000000000007d94288c0777656967687473945d9428473ff00000000000008c017894658c016b944b01752e",
       "decoding error: invalid type: string \"x\", expected f64"},
      // {'weights': [True], 'k': 1}
      {"80059519000000000000007d94288c0777656967687473945d9488618c016b944b01752e",
       "decoding error: invalid type: boolean `true`, expected f64"},
      // {'weights': [2**64], 'k': 1}
      {"80059523000000000000007d94288c0777656967687473945d948a09000000000000000001618c016b944b01752e",
       "decoding error: invalid value: integer too large"},
      // l = [1.0]; l.append(l); {'weights': l, 'k': 1}
      {"80059524000000000000007d94288c0777656967687473945d9428473ff00000000000006802658c016b944b01752e",
       "decoding error: recursive structure found"},
      // {'k': 1}
      {"8005950a000000000000007d948c016b944b01732e", "decoding error: missing field `weights`"},
  };
  for (auto [p, want] : cases) {
    const auto r = read<WeightsKwargs>(hex(p));
    std::string got;
    if (std::holds_alternative<std::string>(r)) {
      got = std::get<std::string>(r);
    } else {
      // Weights are joined with commas using default stream formatting, so 2.0 prints as "2" and
      // an empty sequence leaves nothing before the slash.
      for (double w : std::get<WeightsKwargs>(r).weights) {
        std::ostringstream text;
        text << w;
        got += (got.empty() ? "" : ",") + text.str();
      }
      // The count follows a slash, so the empty tuple case reads "/0".
      got += "/" + std::to_string(std::get<WeightsKwargs>(r).k);
    }
    EXPECT_EQ(got, want) << p;
  }
}

// The texts of malformed pickles that the keyword template carries.
TEST(KwargsRecord, MalformedPickleTexts) {
  // Messages for malformed strings, negative length prefixes and unhashable keys or set items,
  // each with the offset at which decoding stopped.
  const std::pair<const char*, const char*> cases[] = {
      {"80052e", "eval error at offset 2: pickle stack underflow"},
      {"80058c02fffe942e", "eval error at offset 2: string is not UTF-8 encoded"},
      {"800254ffffffff2e", "eval error at offset 2: negative length prefix"},
      {"80028bffffffff2e", "eval error at offset 2: negative length prefix"},
      // {[]: 1}: EMPTY_DICT, EMPTY_LIST, K 1, SETITEM
      {"80057d945d944b01732e", "eval error at offset 8: dict key or set item not hashable"},
      // frozenset([[]]): MARK, EMPTY_LIST, FROZENSET
      {"8005285d91942e", "eval error at offset 4: dict key or set item not hashable"},
  };
  // All of these fail during decoding, before the record is consulted, so reading them as
  // `SmaKwargs` is enough.
  for (auto [p, want] : cases) EXPECT_EQ(error_of(read<SmaKwargs>(hex(p))), want) << p;
}
