#include "vorla/host/channel.hpp"

namespace vorla::host {

std::string command_display_name(std::string_view name) {
  // The page receives error texts as C strings, which end at the first NUL:
  // such a name is shown whole, as a JSON string.
  if (name.find('\0') == std::string_view::npos) return std::string(name);
  return nlohmann::json(std::string(name))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string command_not_found(std::string_view name) {
  return "Command " + command_display_name(name) + " not found";
}

Result<CommandMessage> parse_command_message(std::string_view json_text) {
  if (json_text.size() > kMaxMessageBytes) {
    return fail("invalid command message: larger than " + std::to_string(kMaxMessageBytes) +
                " bytes");
  }
  auto doc = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("invalid command message: not JSON");
  if (!doc.is_object())
    return fail("invalid command message: expected an object with `cmd` and `args`");
  auto cmd = doc.find("cmd");
  if (cmd == doc.end()) return fail("invalid command message: missing `cmd`");
  if (!cmd->is_string()) return fail("invalid command message: `cmd` must be a string");
  CommandMessage message{cmd->get<std::string>(), nlohmann::json::object()};
  if (auto args = doc.find("args"); args != doc.end() && !args->is_null()) {
    if (!args->is_object()) return fail("invalid command message: `args` must be an object");
    message.args = std::move(*args);
  }
  return message;
}

namespace {

std::pair<std::string_view, std::string_view> split_service(std::string_view name) {
  auto dot = name.find('.');
  if (dot == std::string_view::npos) return {{}, name};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

void route_unguarded(Invocation& call, const CommandAuthority& authority,
                     std::span<Service* const> services, const CommandHandler& app_commands) {
  // No command's name holds a NUL; the name is refused before any look-up
  // could compare it cut short.
  if (call.name.find('\0') != std::string::npos) {
    call.reply->reject(command_not_found(call.name));
    return;
  }
  if (authority.is_service_command(call.name)) {
    if (auto allowed = authority.check(call.name, call.caller()); !allowed) {
      call.reply->reject(allowed.error());
      return;
    }
    auto [service_name, command] = split_service(call.name);
    for (Service* service : services) {
      if (service->name() == service_name && service->handle(command, call)) return;
    }
    call.reply->reject(command_not_found(call.name));
    return;
  }
  // A dotted name that no manifest knows is not a service command, so it never
  // reaches a service unchecked; the application's table knows no such names.
  if (app_commands && app_commands(call)) return;
  call.reply->reject(command_not_found(call.name));
}

}  // namespace

void route_command(Invocation& call, const CommandAuthority& authority,
                   std::span<Service* const> services, const CommandHandler& app_commands) {
  // The channel is called from the toolkit's event loop, which an exception
  // must never cross: a command that throws is answered with the error.
  try {
    route_unguarded(call, authority, services, app_commands);
  } catch (const std::exception& error) {
    call.reply->reject("internal error in command " + command_display_name(call.name) + ": " +
                       error.what());
  } catch (...) {
    call.reply->reject("internal error in command " + command_display_name(call.name));
  }
}

}  // namespace vorla::host
