/*
 * Checks the text helpers by their results. SplitString is run against a table of text, delimiter
 * set, empty-token flag and expected tokens, while StrPos and StrCut are checked call by call.
 * SplitString returns the length of the whole list. StrCut changes its buffer in place, which is
 * why the buffer is reset between calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/text_helpers.h"

namespace tolvo {
namespace {

struct SplitCase {
  const char* label;
  std::string text;
  std::string delimiters;
  // With the flag, each delimiter ends a token even when that token is empty: "  " split on " "
  // gives two empty tokens, and without the flag it gives none.
  bool empty_tokens;
  std::vector<std::string> expected;
};

TEST(SplitString, CutsAtDelimitersAndKeepsQuotedTokensWhole) {
  const std::vector<SplitCase> cases = {
      {"runs of delimiters give no empty token", "a;;b c,", "\t ;,", false, {"a", "b", "c"}},
      {"flag adds the token after a final delimiter", "a;;b c,", "\t ;,", true, {"a", "b", "c", ""}},
      {"empty text", "", " ", false, {}},
      {"empty text with flag", "", " ", true, {""}},
      {"only delimiters", "  ", " ", false, {}},
      {"only delimiters with flag", "  ", " ", true, {"", ""}},
      {"quoted token stays whole", "x \"a b\" y", " ", false, {"x", "\"a b\"", "y"}},
      {"quote as delimiter splits", "x \"a b\" y", " \"", false, {"x", "a", "b", "y"}},
      {"escaped quote does not close", R"("a\" b" c)", " ", false, {R"("a\" b")", "c"}},
      {"quote after two backslashes closes", R"("a\\" b)", " ", false, {R"("a\\")", "b"}},
      {"unclosed quote takes the rest", "x \"a b c", " ", false, {"x", "\"a b c"}},
      {"character glued to a closing quote is dropped", "\"ab\"x y", " ", false, {"\"ab\"", "y"}},
      {"leading delimiters skipped", "  a b", " ", false, {"a", "b"}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> tokens;
    // The returned count must equal the number of tokens expected.
    EXPECT_EQ(SplitString(c.text, c.delimiters, tokens, c.empty_tokens), static_cast<int>(c.expected.size()));
    EXPECT_EQ(tokens, c.expected);
  }
}

TEST(SplitString, AppendsToTheListAndCountsIt) {
  std::vector<std::string> tokens = {"old"};
  // The count covers the whole list, not just the new tokens: "old" plus "p" and "q" gives 3.
  EXPECT_EQ(SplitString("p q", " ", tokens, false), 3);
  EXPECT_EQ(tokens, (std::vector<std::string>{"old", "p", "q"}));
}

TEST(StrPos, ZeroMeansNotFoundAlsoForAMatchAtTheStart) {
  // A result of 0 stands both for no match and for a match at position 0.
  EXPECT_EQ(StrPos("/data/x", "/"), 0);
  EXPECT_EQ(StrPos("data", "/"), 0);
  EXPECT_EQ(StrPos("a/b/c", "/"), 1);
  EXPECT_EQ(StrPos(" $set $a = 1", "$set"), 1);
}

TEST(StrCut, KeepsTheStretchFromStartToStartPlusLength) {
  std::string buffer = "abcdef";
  // The kept stretch runs from start to start plus length, both ends included: start 2 with length
  // 1 keeps "cd".
  EXPECT_EQ(StrCut(buffer, 2, 1), "cd");
  buffer = "abcdef";
  EXPECT_EQ(StrCut(buffer, 0, 2), "abc");
  buffer = "abcdef";
  // A negative start or a negative length leaves the buffer as it is.
  EXPECT_EQ(StrCut(buffer, -1, 2), "abcdef");
  EXPECT_EQ(StrCut(buffer, 1, -2), "abcdef");
  // A stretch beyond the end of the text keeps what there is, a start beyond it nothing changes.
  EXPECT_EQ(StrCut(buffer, 4, 10), "ef");
  // The buffer is still "ef" from the previous call, so start 9 lies beyond its end.
  EXPECT_EQ(StrCut(buffer, 9, 0), "ef");
}

}  // namespace
}  // namespace tolvo
