/*
 * Tests for the argument readers, run against invocations that all carry the command name
 * "path.join", so every expected refusal quotes that command. One table drives each reader over
 * the same wrong shapes and over a missing key, checking one shared error prefix. Other tests
 * check the values the readers return for well-formed input. A last test checks that out-of-range
 * integers are refused with the range in the message rather than truncated.
 */
#include <gtest/gtest.h>

#include "vorla/host/args.hpp"

#include <functional>
#include <map>
#include <set>

namespace vorla::host {
namespace {

using nlohmann::json;

// The command name is fixed, so every expected error text below names `path.join`.
Invocation call_with(json args) {
  Invocation call;
  call.name = "path.join";
  call.args = std::move(args);
  return call;
}

// Every reader refuses each shape but its own with the one "invalid args" text.
TEST(Args, RefuseMissingMistypedAndNestedValues) {
  // Arrays nested 500 deep, included as a shape that no reader takes.
  const json deep = json::parse(std::string(500, '[') + std::string(500, ']'));
  const json wrong_shapes[] = {nullptr, true, "1", 1.5, json::array({1}), json::object({{"k", 1}}),
                               deep};
  struct Reader {
    const char* name;
    std::function<std::string(const Invocation&)> read;  // the error, or "" when accepted
  };
  // An accepted read becomes "", so acceptance and refusal are both compared as strings.
  auto error_of = [](const auto& result) { return result ? std::string() : result.error(); };
  const Reader readers[] = {
      {"text", [&](const Invocation& c) { return error_of(text_arg(c, "k")); }},
      {"optional text", [&](const Invocation& c) { return error_of(optional_text_arg(c, "k")); }},
      {"text list", [&](const Invocation& c) { return error_of(text_list_arg(c, "k")); }},
      {"number", [&](const Invocation& c) { return error_of(number_arg(c, "k")); }},
      {"integer", [&](const Invocation& c) { return error_of(integer_arg(c, "k", -10, 10)); }},
      {"optional integer",
       [&](const Invocation& c) { return error_of(optional_integer_arg(c, "k", -10, 10)); }},
  };
  // What each reader takes, by the index of `wrong_shapes` (null is "left out" for the optional
  // ones).
  const std::map<std::string, std::set<int>> accepted{{"text", {2}},     {"optional text", {0, 2}},
                                                      {"text list", {}}, {"number", {3}},
                                                      {"integer", {}},   {"optional integer", {0}}};
  // Each reader meets every shape. For example, "optional text" must accept index 0 (null) and
  // index 2 ("1"), and must refuse the other five with the shared prefix.
  for (const Reader& reader : readers) {
    for (int i = 0; i < static_cast<int>(std::size(wrong_shapes)); ++i) {
      const std::string error = reader.read(call_with({{"k", wrong_shapes[i]}}));
      if (accepted.at(reader.name).count(i)) {
        EXPECT_EQ(error, "") << reader.name << " of " << wrong_shapes[i].dump().substr(0, 40);
      } else {
        EXPECT_TRUE(error.starts_with("invalid args `k` for command `path.join`: "))
            << reader.name << ": " << error;
      }
    }
    // An absent key is fine for the optional readers. The required ones must give the exact
    // "missing required key" text.
    const std::string missing = reader.read(call_with(json::object()));
    if (std::string(reader.name).starts_with("optional")) {
      EXPECT_EQ(missing, "") << reader.name;
    } else {
      EXPECT_EQ(missing, "invalid args `k` for command `path.join`: missing required key `k`")
          << reader.name;
    }
  }
}

TEST(Args, ReadWhatTheyTake) {
  // Non-ASCII text comes back unchanged.
  EXPECT_EQ(text_arg(call_with({{"k", "从剪贴板"}}), "k").value(), "从剪贴板");
  EXPECT_EQ(text_list_arg(call_with({{"k", {"a", "b"}}}), "k").value(),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(text_list_arg(call_with({{"k", json::array()}}), "k").value(),
            std::vector<std::string>{});
  // A JSON integer is read as a number, so 3 comes back as 3.0.
  EXPECT_EQ(number_arg(call_with({{"k", 3}}), "k").value(), 3.0);
  EXPECT_EQ(number_arg(call_with({{"k", -1e300}}), "k").value(), -1e300);
  // The bounds are inclusive: -10 is accepted when the range starts at -10.
  EXPECT_EQ(integer_arg(call_with({{"k", -10}}), "k", -10, 10).value(), -10);
  // For the optional reader, null means an empty optional, not an error.
  EXPECT_FALSE(optional_integer_arg(call_with({{"k", nullptr}}), "k", 0, 1).value().has_value());
}

// Each value lies just outside, or far outside, the 32-bit range, from either side. The error must
// quote the value's JSON text and the allowed range.
TEST(Args, RefuseIntegersOutsideTheirRangeInsteadOfWrappingThem) {
  // 2^32 + 3 would wrap to 3 in a 32-bit integer and pick another value.
  for (const json& value : {json(4294967299LL), json(std::uint64_t{18446744073709551615ULL}),
                            json(-2147483649LL), json(std::int64_t{INT64_MIN})}) {
    auto read = integer_arg(call_with({{"k", value}}), "k", INT32_MIN, INT32_MAX);
    ASSERT_FALSE(read) << value.dump();
    EXPECT_EQ(read.error(),
              "invalid args `k` for command `path.join`: invalid value: " + value.dump() +
                  ", expected an integer from -2147483648 to 2147483647");
  }
}

}  // namespace
}  // namespace vorla::host
