// The page-to-host command channel, apart from the toolkit: reading a
// message and routing the call. The GTK backend feeds it what WebKit delivers.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vorla/host/command.hpp"
#include "vorla/host/service.hpp"
#include "vorla/package/permission_set.hpp"
#include "vorla/result.hpp"

namespace vorla::host {

// Messages larger than this are refused unread.
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

struct CommandMessage {
  std::string cmd;
  nlohmann::json args;  // always an object
};

// Reads `{cmd, args}` from the JSON text of a posted message. `args` may be
// absent (an empty object); anything else that is not an object is refused.
Result<CommandMessage> parse_command_message(std::string_view json_text);

// What the router asks of the permission set; the packaged set adapts to it.
class CommandAuthority {
 public:
  virtual ~CommandAuthority() = default;
  virtual bool is_service_command(std::string_view name) const = 0;
  virtual Result<void> check(std::string_view name, const package::CommandCaller& caller) const = 0;
};

// The packaged permission set as the router sees it. The set must outlive it.
class PermissionSetAuthority final : public CommandAuthority {
 public:
  explicit PermissionSetAuthority(const package::PermissionSet& set) : set_(set) {}
  bool is_service_command(std::string_view name) const override {
    return set_.is_service_command(name);
  }
  Result<void> check(std::string_view name, const package::CommandCaller& caller) const override {
    return set_.check(name, caller);
  }

 private:
  const package::PermissionSet& set_;
};

// Routes one call and makes sure it is answered:
// - a service command is checked against the authority first, then given to
//   the installed service of that name;
// - any other name goes to the application's handler unchecked;
// - a name nobody answers gets "Command " + name + " not found";
// - a command that throws is answered with an error; nothing escapes.
void route_command(Invocation& call, const CommandAuthority& authority,
                   std::span<Service* const> services, const CommandHandler& app_commands);

// "Command <name> not found"; a name holding a NUL is written as a JSON string.
std::string command_not_found(std::string_view name);
std::string command_display_name(std::string_view name);

}  // namespace vorla::host
