// Reading a command's JSON arguments, and the answers every command shares.
// Every reader answers the same refusal for a missing or mistyped argument,
// "invalid args `key` for command `name`: …", so a page that sends the wrong
// shape gets an error, never a crash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorla/host/command.hpp"
#include "vorla/result.hpp"

namespace vorla::host {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view why);

// A required text.
Result<std::string> text_arg(const Invocation& call, std::string_view key);
// A text that may be left out (absent or null).
Result<std::optional<std::string>> optional_text_arg(const Invocation& call, std::string_view key);
// A required list of texts.
Result<std::vector<std::string>> text_list_arg(const Invocation& call, std::string_view key);
// A required finite number; an integer is taken as that number.
Result<double> number_arg(const Invocation& call, std::string_view key);
// An integer from `min` to `max`; absent or null gives nothing.
Result<std::optional<std::int64_t>> optional_integer_arg(const Invocation& call,
                                                         std::string_view key, std::int64_t min,
                                                         std::int64_t max);
Result<std::int64_t> integer_arg(const Invocation& call, std::string_view key, std::int64_t min,
                                 std::int64_t max);

// Resolves the call with null when the step succeeded, rejects it with the error otherwise.
void answer(Invocation& call, const Result<void>& done);

// "<service>.<command> is not supported by this host"
std::string not_supported(std::string_view service, std::string_view command);

}  // namespace vorla::host
