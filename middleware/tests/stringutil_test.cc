/*
 * Checks how quarn::stringTo turns text into integers, floating point, bool, char and std::string,
 * then checks the formatting and text helpers. The case tables run through checkCases, which tries
 * both the C-string and the std::string overload and expects a refused text to leave the target
 * untouched. Null pointers and text with an embedded null character have tests of their own,
 * because checkCases builds std::strings from plain C strings. One test swaps the process-wide
 * locale and must put it back before it ends.
 */
#include "quarn/stringutil.h"

#include <gtest/gtest.h>

#include <locale>
#include <string>
#include <vector>

namespace {

// `text` must not be null. Rows with `ok` false still fill `expected`, but checkCases does not
// read it for them.
template <class T>
struct Case {
  const char* text;
  bool ok;
  T expected;  // meaningful when ok
};

// Runs each case from `sentinel`: a failed conversion must leave it as it was.
template <class T>
void checkCases(const std::vector<Case<T>>& cases, T sentinel) {
  for (const auto& c : cases) {
    // Names the text in a failure message, since the expectations below are shared by all rows and
    // their position alone would not tell which one failed.
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    T value = sentinel;
    EXPECT_EQ(quarn::stringTo(value, c.text), c.ok);
    // With sentinel -99, "42" must move the value to 42 and "12abc" must leave -99, not a
    // half-read 12. A sentinel equal to an expected value would hide a conversion that succeeds
    // without writing.
    EXPECT_EQ(value, c.ok ? c.expected : sentinel);
    // The std::string overload agrees.
    T again = sentinel;
    EXPECT_EQ(quarn::stringTo(again, std::string(c.text)), c.ok);
    EXPECT_EQ(again, value);
  }
}

// A locale that writes and reads numbers with a decimal comma.
struct CommaDecimal : std::numpunct<char> {
  // Only the decimal point differs from the standard facet; digit grouping keeps its default.
  char do_decimal_point() const override { return ','; }
};

}  // namespace

TEST(StringTo, signed_integers_take_whole_text_within_range) {
  // Blanks around the number and a leading plus are accepted; inner blanks, trailing letters,
  // fractions and hex are not. The lowest int is written as -2147483647 - 1 because 2147483648
  // does not fit an int literal.
  checkCases<int>({{"42", true, 42},
                   {" -17 ", true, -17},
                   {"+5", true, 5},
                   {"\t8\n", true, 8},
                   {"2147483647", true, 2147483647},
                   {"-2147483648", true, -2147483647 - 1},
                   {"2147483648", false, 0},
                   {"-2147483649", false, 0},
                   {"12abc", false, 0},
                   {"1 2", false, 0},
                   {"3.5", false, 0},
                   {"0x10", false, 0},
                   {"", false, 0},
                   {"   ", false, 0},
                   {"-", false, 0}},
                  -99);
  // 70000 and -40000 fit an int but not a short, so the range has to be checked against the target
  // type; a plain cast would turn 70000 into 4464.
  checkCases<short>({{"-32768", true, -32768},
                     {"32767", true, 32767},
                     {"32768", false, 0},
                     {"70000", false, 0},
                     {"-40000", false, 0}},
                    11);
  // These limits are those of a 64-bit long.
  checkCases<long>({{"9223372036854775807", true, 9223372036854775807L},
                    {"-12", true, -12L},
                    {"9223372036854775808", false, 0L},
                    {"7L", false, 0L}},
                   5L);
}

TEST(StringTo, unsigned_integers_refuse_negative_and_overflow) {
  // " -0" is refused although its value is zero: the minus sign itself rules the text out.
  // Functions like strtoul would accept "-1" and wrap it to the largest value.
  checkCases<unsigned short>(
      {{"65535", true, 65535}, {"+7", true, 7}, {"65536", false, 0}, {"-1", false, 0}, {" -0", false, 0}}, 3);
  checkCases<unsigned int>({{"4294967295", true, 4294967295u},
                            {"0", true, 0u},
                            {"4294967296", false, 0u},
                            {"-1", false, 0u},
                            {"1u", false, 0u}},
                           3u);
  checkCases<unsigned long>({{"18446744073709551615", true, 18446744073709551615ul},
                             {"18446744073709551616", false, 0ul},
                             {"-1", false, 0ul}},
                            3ul);
}

TEST(StringTo, floating_point) {
  // The accepted values are exact in binary, so they can be compared with ==. 1e500 lies beyond
  // the largest double, about 1.8e308, and must fail rather than give infinity.
  checkCases<double>({{"1.5", true, 1.5},
                      {" -2.25\t", true, -2.25},
                      {"1e3", true, 1000.0},
                      {"7", true, 7.0},
                      {"-0.125", true, -0.125},
                      {"1e500", false, 0.0},
                      {"1.5x", false, 0.0},
                      {"1,5", false, 0.0},
                      {".", false, 0.0},
                      {"", false, 0.0}},
                     -1.0);
  // 1e39 fits a double but not a float, whose largest value is about 3.4e38.
  checkCases<float>({{"0.5", true, 0.5f}, {"3.25", true, 3.25f}, {"1e39", false, 0.0f}, {"abc", false, 0.0f}}, -1.0f);
}

TEST(StringTo, numbers_use_a_decimal_point_whatever_the_global_locale) {
  // The locale takes ownership of the facet and deletes it with the last locale using it, so the
  // `new` needs no delete.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  double value = 0.0;
  const bool point = quarn::stringTo(value, "1.5");
  double other = 0.0;
  const bool comma = quarn::stringTo(other, "1,5");
  // The old locale returns before any expectation runs, so neither failure output nor later tests
  // see the decimal comma.
  std::locale::global(previous);
  EXPECT_TRUE(point);
  EXPECT_EQ(value, 1.5);
  EXPECT_FALSE(comma);
}

TEST(StringTo, bool_accepts_digits_and_words_in_any_case) {
  // With true as the sentinel, the refused rows show that a failure does not reset the value to
  // false.
  checkCases<bool>({{"1", true, true},
                    {"0", true, false},
                    {"true", true, true},
                    {"TRUE", true, true},
                    {" False ", true, false},
                    {"yes", false, false},
                    {"2", false, false},
                    {"truex", false, false},
                    {"", false, false}},
                   true);
  // A failed conversion keeps false too.
  bool value = false;
  EXPECT_FALSE(quarn::stringTo(value, "on"));
  EXPECT_FALSE(value);
}

TEST(StringTo, char_takes_one_non_blank_character) {
  checkCases<char>({{"a", true, 'a'}, {" x ", true, 'x'}, {"ab", false, 0}, {"", false, 0}}, '#');
}

TEST(StringTo, string_takes_the_whole_text_as_it_is) {
  // Unlike the other types, a string keeps its outer blanks and accepts empty text as a success.
  checkCases<std::string>({{"hello world  ", true, "hello world  "}, {" lead", true, " lead"}, {"", true, ""}},
                          "unchanged");
  // The explicit length of 3 keeps the null character and the b; without it the string would end
  // after the a.
  std::string with_null;
  EXPECT_TRUE(quarn::stringTo(with_null, std::string("a\0b", 3)));
  EXPECT_EQ(with_null, std::string("a\0b", 3));
}

TEST(StringTo, null_text_fails_and_keeps_the_value) {
  int i = 4;
  std::string s = "keep";
  bool b = true;
  const char* none = nullptr;
  EXPECT_FALSE(quarn::stringTo(i, none));
  EXPECT_FALSE(quarn::stringTo(s, none));
  EXPECT_FALSE(quarn::stringTo(b, none));
  EXPECT_EQ(i, 4);
  EXPECT_EQ(s, "keep");
  EXPECT_TRUE(b);
}

TEST(Sprintf, formats_like_printf_at_any_length) {
  EXPECT_EQ(quarn::sprintf("%d-%.2f-%s", 7, 1.5, "x"), "7-1.50-x");
  EXPECT_EQ(quarn::sprintf("%s", ""), "");
  EXPECT_EQ(quarn::sprintf("%5s|%-3d|", "ab", 4), "   ab|4  |");

  // The differing last character shows whether the end of a long result survives; the output is
  // 10002 characters long.
  std::string big(10000, 'q');
  big[9999] = 'z';
  const std::string out = quarn::sprintf("<%s>", big.c_str());
  EXPECT_EQ(out, "<" + big + ">");
}

TEST(TextHelpers, trim_split_lower) {
  const std::vector<std::pair<std::string, std::string>> trims = {
      {"  a b \t\r\n", "a b"}, {"", ""}, {" \t ", ""}, {"x", "x"}};
  for (const auto& [in, out] : trims) {
    EXPECT_EQ(quarn::trim(in), out) << '"' << in << '"';
  }

  // Pieces are trimmed unless the third argument is false, and empty pieces stay: three commas
  // give four pieces, and empty text gives one empty piece.
  EXPECT_EQ(quarn::split(" a , b,,c ", ','), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(quarn::split(" a , b", ',', false), (std::vector<std::string>{" a ", " b"}));
  EXPECT_EQ(quarn::split("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(quarn::split("a,", ','), (std::vector<std::string>{"a", ""}));

  EXPECT_EQ(quarn::toLower("DeBuG-42_X"), "debug-42_x");
}
