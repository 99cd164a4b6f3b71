// A platform service: a named group of commands the page may call under the
// permission set, plus what the service puts into every page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vorla/host/command.hpp"
#include "vorla/result.hpp"

namespace vorla::host {

class AppHandle;

class Service {
 public:
  virtual ~Service() = default;

  // The service part of its command names ("clipboard" for "clipboard.read_text").
  virtual std::string_view name() const = 0;

  // Runs once while the application is built, in installation order. An
  // error stops start-up.
  virtual Result<void> initialize(AppHandle& app) {
    (void)app;
    return {};
  }

  // Scripts the service adds to every page, run before the page's own.
  virtual std::vector<std::string> page_scripts() const { return {}; }

  // Answers a command of this service that the permission set allowed.
  // `command` is the part after the service name. False: not a command this
  // host implements under that name.
  virtual bool handle(std::string_view command, Invocation& call) = 0;
};

}  // namespace vorla::host
