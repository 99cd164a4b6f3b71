/*
 * Tests the parsing of page messages into a command and arguments, and the routing of those
 * commands between permission checks, services and the application's handler. The `route` helper
 * builds one invocation, runs it through `route_command` with a fake authority, a recording
 * service and a handler that only knows "hide_window", and returns the captured answer. The
 * recorded list of handled commands shows whether a service ran, which lets the tests prove that
 * refusals happen before any service code. The tests also cover the adapter over the packaged
 * permission set and the rule that a `Reply` answers only once.
 */
#include <gtest/gtest.h>

#include <set>

#include "vorla/host/channel.hpp"

namespace vorla::host {
namespace {

// Service commands are those under "clipboard." and "window."; only the ones
// in `granted` pass, and only for local content of the window "main".
class FakeAuthority final : public CommandAuthority {
 public:
  // The "fs." entry is granted but no "fs." service is installed. "fs.read_file" is not in the
  // set, so it is refused by the check.
  std::set<std::string, std::less<>> granted{"clipboard.read_text",
                                             "window.internal_toggle_maximize",
                                             "fs.nothing_is_granted_here_but_kept_for_shape"};
  // Names with these prefixes go through `check`. All other names go to the application's handler
  // without any check.
  bool is_service_command(std::string_view name) const override {
    return name.starts_with("clipboard.") || name.starts_with("window.") || name.starts_with("fs.");
  }
  // All three conditions must hold: the name is granted, the caller is the window "main", and the
  // content is local.
  Result<void> check(std::string_view name, const package::CommandCaller& caller) const override {
    if (granted.count(name) && caller.window_label == "main" &&
        caller.origin == package::ContentOrigin::local) {
      return {};
    }
    return fail("Command " + std::string(name) + " not allowed by ACL");
  }
};

// Each command is recorded before anything else, so the list also holds commands that fail or
// throw.
class RecordingService final : public Service {
 public:
  explicit RecordingService(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  bool handle(std::string_view command, Invocation& call) override {
    handled.emplace_back(command);
    // Returning false tells the router that the service did not take the command.
    if (command == "unknown_to_the_service") return false;
    if (command == "read_text" && call.args.contains("throw")) {
      // The test sends "x" as "a", so `get<int>` throws a JSON type error out of the handler.
      if (call.args["throw"] == "json") return call.args.at("x").get<int>() > 0;  // a mistyped read
      throw 42;  // not even an exception type
    }
    call.reply->resolve("ran " + std::string(command));
    return true;
  }
  std::vector<std::string> handled;

 private:
  std::string name_;
};

// `answer` stays empty when nothing replied; `app_called` shows whether the application's handler
// was reached.
struct Outcome {
  std::optional<Result<nlohmann::json>> answer;
  bool app_called = false;
};

// The defaults describe a permitted caller: local content from "main". Without a given service, a
// fresh "clipboard" service is installed.
Outcome route(std::string name, package::ContentOrigin origin = package::ContentOrigin::local,
              RecordingService* clipboard = nullptr, std::string window_label = "main",
              const CommandAuthority* authority_override = nullptr) {
  // Static, so every call shares one authority with the default grants.
  static FakeAuthority fake;
  const CommandAuthority& authority = authority_override != nullptr ? *authority_override : fake;
  RecordingService fallback("clipboard");
  RecordingService* service = clipboard != nullptr ? clipboard : &fallback;
  std::vector<Service*> services{service};
  Outcome outcome;
  Invocation call;
  call.name = std::move(name);
  call.window_label = std::move(window_label);
  call.origin = origin;
  // The callback writes into the local `outcome`, which the tests read right after `route_command`
  // returns. The tests therefore expect the answer to be given before that return.
  call.reply =
      std::make_shared<Reply>([&](Result<nlohmann::json> r) { outcome.answer = std::move(r); });
  // Only "hide_window" is handled. For every other name the handler returns false, and the tests
  // expect that to be answered as "not found".
  CommandHandler app = [&](Invocation& inv) {
    outcome.app_called = true;
    if (inv.name != "hide_window") return false;
    inv.reply->resolve(nullptr);
    return true;
  };
  route_command(call, authority, services, app);
  return outcome;
}

// Gives "" both for a successful answer and for no answer at all.
std::string error_of(const Outcome& outcome) {
  return outcome.answer && !outcome.answer->ok() ? outcome.answer->error() : "";
}

TEST(ParseCommandMessage, ReadsCmdAndArgs) {
  auto message = parse_command_message(R"({"cmd":"set_window_opacity","args":{"opacity":0.5}})");
  ASSERT_TRUE(message.ok()) << message.error();
  EXPECT_EQ(message.value().cmd, "set_window_opacity");
  EXPECT_EQ(message.value().args, (nlohmann::json{{"opacity", 0.5}}));
}

// Both a missing and a null "args" must become an empty object.
TEST(ParseCommandMessage, TakesMissingOrNullArgsAsAnEmptyObject) {
  for (const char* text : {R"({"cmd":"hide_window"})", R"({"cmd":"hide_window","args":null})"}) {
    auto message = parse_command_message(text);
    ASSERT_TRUE(message.ok()) << text;
    EXPECT_TRUE(message.value().args.is_object() && message.value().args.empty()) << text;
  }
}

TEST(ParseCommandMessage, RefusesBadInput) {
  const std::pair<std::string, std::string> cases[] = {
      // what the page could post, and the words the refusal must contain
      {"", "not JSON"},
      {"{", "not JSON"},
      {"\"hide_window\"", "expected an object"},
      {"[\"hide_window\"]", "expected an object"},
      {"42", "expected an object"},
      {"null", "expected an object"},
      {"{}", "missing `cmd`"},
      {R"({"args":{}})", "missing `cmd`"},
      {R"({"cmd":42})", "`cmd` must be a string"},
      {R"({"cmd":null})", "`cmd` must be a string"},
      {R"({"cmd":{"name":"x"}})", "`cmd` must be a string"},
      {R"({"cmd":"hide_window","args":[1]})", "`args` must be an object"},
      {R"({"cmd":"hide_window","args":"x"})", "`args` must be an object"},
      {R"({"cmd":"hide_window","args":7})", "`args` must be an object"},
  };
  for (const auto& [text, expected] : cases) {
    auto message = parse_command_message(text);
    ASSERT_FALSE(message.ok()) << text;
    EXPECT_NE(message.error().find(expected), std::string::npos)
        << text << " -> " << message.error();
  }
}

// The text field alone is `kMaxMessageBytes` long, so with its envelope the message is over the
// limit. The error must mention the size limit.
TEST(ParseCommandMessage, RefusesHugeMessagesUnread) {
  std::string huge = R"({"cmd":"clipboard.write_text","args":{"text":")" +
                     std::string(kMaxMessageBytes, 'x') + "\"}}";
  auto message = parse_command_message(huge);
  ASSERT_FALSE(message.ok());
  EXPECT_NE(message.error().find("larger than"), std::string::npos);
}

// Nesting 100,000 deep; the test only requires that the process survives it.
TEST(ParseCommandMessage, SurvivesDeepNesting) {
  std::string deep =
      R"({"cmd":"x","args":{"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
  auto message = parse_command_message(deep);  // answered either way, never a crash
  SUCCEED() << (message.ok() ? "parsed" : message.error());
}

TEST(RouteCommand, RunsAGrantedServiceCommand) {
  RecordingService clipboard("clipboard");
  auto outcome = route("clipboard.read_text", package::ContentOrigin::local, &clipboard);
  ASSERT_TRUE(outcome.answer && outcome.answer->ok());
  EXPECT_EQ(outcome.answer->value(), "ran read_text");
  EXPECT_EQ(clipboard.handled, std::vector<std::string>{"read_text"});
  EXPECT_FALSE(outcome.app_called);
}

// Each case breaks exactly one rule: a name outside the grants, remote content, or a window other
// than "main".
TEST(RouteCommand, RefusesAServiceCommandOutsideTheGrantsBeforeItRuns) {
  struct Case {
    std::string name;
    package::ContentOrigin origin;
    std::string window;
  };
  const Case cases[] = {
      {"clipboard.read_image", package::ContentOrigin::local, "main"},
      {"window.start_dragging", package::ContentOrigin::local, "main"},
      {"fs.read_file", package::ContentOrigin::local, "main"},
      {"clipboard.read_text", package::ContentOrigin::remote, "main"},
      {"clipboard.read_text", package::ContentOrigin::local, "other"},
  };
  for (const auto& c : cases) {
    RecordingService clipboard("clipboard");
    auto outcome = route(c.name, c.origin, &clipboard, c.window);
    EXPECT_EQ(error_of(outcome), "Command " + c.name + " not allowed by ACL");
    // The refusal must come before the service is reached, so it has recorded nothing.
    EXPECT_TRUE(clipboard.handled.empty()) << c.name;
    EXPECT_FALSE(outcome.app_called) << c.name;
  }
}

TEST(RouteCommand, GivesApplicationCommandsToTheHandlerUnchecked) {
  // Remote content still reaches the handler, because "hide_window" has no service prefix and is
  // never checked.
  auto outcome = route("hide_window", package::ContentOrigin::remote);
  EXPECT_TRUE(outcome.app_called);
  ASSERT_TRUE(outcome.answer && outcome.answer->ok());
  EXPECT_TRUE(outcome.answer->value().is_null());
}

TEST(RouteCommand, AnswersNotFoundForNamesNobodyKnows) {
  // Case and dash variants, the empty name and a prefix that is not a service prefix all fall to
  // the handler, which does not know them.
  for (const char* name :
       {"Hide_window", "hide-window", "no_such_command", "", "unknown.service_command"}) {
    auto outcome = route(name);
    EXPECT_EQ(error_of(outcome), "Command " + std::string(name) + " not found");
  }
}

TEST(RouteCommand, AnswersNotFoundWhenTheGrantedServiceIsNotInstalled) {
  // The name is granted, but no "window" service is installed to run it.
  auto outcome = route("window.internal_toggle_maximize");  // only a clipboard service is installed
  EXPECT_EQ(error_of(outcome), "Command window.internal_toggle_maximize not found");
}

TEST(RouteCommand, AnswersACommandThatThrowsWithAnErrorInsteadOfUnwinding) {
  for (const nlohmann::json& args :
       {nlohmann::json{{"throw", "json"}, {"x", "a"}}, nlohmann::json{{"throw", "int"}}}) {
    static FakeAuthority authority;
    RecordingService clipboard("clipboard");
    std::vector<Service*> services{&clipboard};
    std::optional<Result<nlohmann::json>> answer;
    Invocation call;
    call.name = "clipboard.read_text";
    call.args = args;
    call.window_label = "main";
    call.origin = package::ContentOrigin::local;
    call.reply = std::make_shared<Reply>([&](Result<nlohmann::json> r) { answer = std::move(r); });
    // With an empty handler, the test relies on the service taking the command.
    EXPECT_NO_THROW(route_command(call, authority, services, {}));
    ASSERT_TRUE(answer && !answer->ok()) << args.dump();
    EXPECT_TRUE(answer->error().starts_with("internal error in command clipboard.read_text"))
        << answer->error();
  }
}

TEST(RouteCommand, QuotesANameHoldingANulWhole) {
  const std::string name("hide_window\0tail", 16);
  for (const std::string& sent :
       {name, "clipboard.read_text" + std::string(1, '\0'), std::string(1, '\0')}) {
    auto outcome = route(sent);
    const std::string error = error_of(outcome);
    EXPECT_FALSE(outcome.app_called);
    EXPECT_EQ(error.find('\0'), std::string::npos);
    EXPECT_EQ(error, "Command " + nlohmann::json(sent).dump() + " not found");
  }
  EXPECT_EQ(error_of(route(name)), "Command \"hide_window\\u0000tail\" not found");
}

// The adapter over the packaged set: the router asks it what the set answers,
// so the packaged grants (local content of "main" only) decide.
TEST(PermissionSetAuthority, LetsThroughOnlyWhatThePackagedSetGrants) {
  // The real packaged set, so these cases follow the packaged grants rather than the fake ones.
  auto set = package::build_permission_set();
  ASSERT_TRUE(set.ok()) << set.error();
  const PermissionSetAuthority authority(set.value());
  const auto local = package::ContentOrigin::local;
  const auto remote = package::ContentOrigin::remote;
  struct Case {
    const char* name;
    package::ContentOrigin origin;
    const char* window;
    const char* error;  // empty: the service ran it
  } cases[] = {
      {"clipboard.read_text", local, "main", ""},
      {"clipboard.read_text", remote, "main", "Command clipboard.read_text not allowed by ACL"},
      {"clipboard.read_text", local, "other", "Command clipboard.read_text not allowed by ACL"},
      {"clipboard.clear", local, "main", "Command clipboard.clear not allowed by ACL"},
      {"fs.read_file", local, "main", "Command fs.read_file not allowed by ACL"},
      // not in any manifest: the application's handler is asked, and knows it not
      {"nosuch.read_text", local, "main", "Command nosuch.read_text not found"},
  };
  for (const auto& c : cases) {
    RecordingService clipboard("clipboard");
    auto outcome = route(c.name, c.origin, &clipboard, c.window, &authority);
    ASSERT_TRUE(outcome.answer.has_value()) << c.name;
    EXPECT_EQ(error_of(outcome), c.error) << c.name << " from " << c.window;
    // The service must have run exactly in the cases where no error is expected.
    EXPECT_EQ(clipboard.handled.empty(), *c.error != '\0') << c.name;
  }
}

// The first answer wins, and the later resolve and reject calls are dropped. A reply destroyed
// without an answer still answers, with an error, so the expected list is "1" then "error".
TEST(Reply, AnswersOnceAndRejectsWhenDroppedUnanswered) {
  std::vector<std::string> answers;
  {
    Reply reply([&](Result<nlohmann::json> r) {
      answers.push_back(r ? r.value().dump() : "error: " + r.error());
    });
    reply.resolve(1);
    reply.resolve(2);
    reply.reject("late");
  }
  {
    Reply dropped([&](Result<nlohmann::json> r) { answers.push_back(r ? "ok" : "error"); });
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"1", "error"}));
}

}  // namespace
}  // namespace vorla::host
