/*
 * Reads named arguments out of an invocation's JSON object and turns every missing, mistyped or
 * out-of-range value into one error text from invalid_args, naming the key and the command. Every
 * reader starts with find_arg, which tells an absent key apart from a present one. The two integer
 * readers share read_integer, which checks the type first and then the bounds. answer and
 * not_supported give commands their shared replies.
 */
#include "vorla/host/args.hpp"

#include <cmath>

namespace vorla::host {

namespace {

using nlohmann::json;

// The argument, or nothing when it is absent; `required` turns absence into the refusal.
Result<const json*> find_arg(const Invocation& call, std::string_view key, bool required) {
  // When args is not an object, nlohmann's find returns end(), so the key counts as absent.
  auto found = call.args.find(key);
  // For optional readers, a null value counts as absent. For required readers, null passes through
  // and is refused later as a wrong type; text_arg on null gives "invalid type: null, expected a
  // string".
  if (found == call.args.end() || (!required && found->is_null())) {
    if (required)
      return fail(invalid_args(call.name, key, "missing required key `" + std::string(key) + "`"));
    // An ok result holding a null pointer means the optional argument was left out, not that it
    // failed.
    return static_cast<const json*>(nullptr);
  }
  return &*found;
}

// The message names the JSON type that was actually found, so the page can see what it sent.
Error wrong_type(const Invocation& call, std::string_view key, const json& value,
                 std::string_view expected) {
  return fail(invalid_args(
      call.name, key,
      "invalid type: " + std::string(value.type_name()) + ", expected " + std::string(expected)));
}

Result<std::optional<std::int64_t>> read_integer(const Invocation& call, std::string_view key,
                                                 bool required, std::int64_t min,
                                                 std::int64_t max) {
  auto found = find_arg(call, key, required);
  if (!found) return fail(found.error());
  if (found.value() == nullptr) return std::optional<std::int64_t>{};
  const json& value = *found.value();
  auto range = [&] {
    return "an integer from " + std::to_string(min) + " to " + std::to_string(max);
  };
  // True for both signed and unsigned JSON integers; a number with a fraction or exponent, such as
  // 1.0, is refused as a wrong type.
  if (!value.is_number_integer()) return wrong_type(call, key, value, range());
  // Unsigned values above the signed range are out of range whatever the bounds.
  const bool out_of_range = (value.is_number_unsigned() &&
                             value.get<std::uint64_t>() > static_cast<std::uint64_t>(max)) ||
                            value.get<std::int64_t>() < min || value.get<std::int64_t>() > max;
  // With min 0 and max 10, the value 11 gives "invalid value: 11, expected an integer from 0 to
  // 10".
  if (out_of_range) {
    return fail(
        invalid_args(call.name, key, "invalid value: " + value.dump() + ", expected " + range()));
  }
  return std::optional<std::int64_t>(value.get<std::int64_t>());
}

}  // namespace

std::string invalid_args(std::string_view command, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(why);
}

Result<std::string> text_arg(const Invocation& call, std::string_view key) {
  auto found = find_arg(call, key, true);
  if (!found) return fail(found.error());
  if (!found.value()->is_string()) return wrong_type(call, key, *found.value(), "a string");
  return found.value()->get<std::string>();
}

Result<std::optional<std::string>> optional_text_arg(const Invocation& call, std::string_view key) {
  auto found = find_arg(call, key, false);
  if (!found) return fail(found.error());
  if (found.value() == nullptr) return std::optional<std::string>{};
  if (!found.value()->is_string()) return wrong_type(call, key, *found.value(), "a string");
  return std::optional<std::string>(found.value()->get<std::string>());
}

Result<std::vector<std::string>> text_list_arg(const Invocation& call, std::string_view key) {
  auto found = find_arg(call, key, true);
  if (!found) return fail(found.error());
  const json& value = *found.value();
  if (!value.is_array()) return wrong_type(call, key, value, "a list of strings");
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const json& item : value) {
    // The first item that is not a string refuses the whole list, and the message names that
    // item's type.
    if (!item.is_string()) return wrong_type(call, key, item, "a list of strings");
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

Result<double> number_arg(const Invocation& call, std::string_view key) {
  auto found = find_arg(call, key, true);
  if (!found) return fail(found.error());
  const json& value = *found.value();
  if (!value.is_number()) return wrong_type(call, key, value, "a number");
  const double number = value.get<double>();
  // Infinity and NaN get their own message instead of the type message.
  if (!std::isfinite(number))
    return fail(invalid_args(call.name, key, "invalid value: expected a finite number"));
  return number;
}

Result<std::optional<std::int64_t>> optional_integer_arg(const Invocation& call,
                                                         std::string_view key, std::int64_t min,
                                                         std::int64_t max) {
  return read_integer(call, key, false, min, max);
}

Result<std::int64_t> integer_arg(const Invocation& call, std::string_view key, std::int64_t min,
                                 std::int64_t max) {
  auto value = read_integer(call, key, true, min, max);
  if (!value) return fail(value.error());
  // On success the optional always holds a value, because required reading has already refused an
  // absent key.
  return *value.value();
}

void answer(Invocation& call, const Result<void>& done) {
  if (done) {
    call.reply->resolve(nullptr);
  } else {
    call.reply->reject(done.error());
  }
}

std::string not_supported(std::string_view service, std::string_view command) {
  return std::string(service) + "." + std::string(command) + " is not supported by this host";
}

}  // namespace vorla::host
