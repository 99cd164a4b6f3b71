// Feeds arbitrary bytes to every body reader the routes use. A refusal must
// be an ApiError with status 400; anything accepted must survive being
// applied to a task and written back out as JSON that parses again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "clock.hpp"
#include "wire.hpp"

using namespace task_service;

namespace {

template <class Read>
void refuse_only_with_400(Read&& read) {
  try {
    read();
  } catch (const ApiError& e) {
    if (e.status() != 400 || std::string(e.what()).empty()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  (void)is_valid_day_key(input);
  (void)is_valid_task_id(input);

  json body;
  try {
    body = parse_object_body(input);
  } catch (const ApiError& e) {
    if (e.status() != 400) std::abort();
    return 0;
  }
  if (!body.is_object()) std::abort();

  refuse_only_with_400([&] { (void)read_credentials(body); });
  refuse_only_with_400([&] { (void)read_opacity(body); });
  refuse_only_with_400([&] { (void)read_ai_model(body); });
  refuse_only_with_400([&] { (void)read_chat_message(body); });
  refuse_only_with_400([&] {
    const NewTask draft = read_new_task(body);
    if (!is_valid_task_id(draft.id)) std::abort();
  });
  refuse_only_with_400([&] {
    TaskRecord task;
    task.id = "t1";
    task.created_at_ms = 1797403200123;
    apply_changes(task, read_task_changes(body));
    if (task.priority && (*task.priority < 1 || *task.priority > 5)) std::abort();
    const std::string text = to_text(task_json(task));
    if (json::parse(text, nullptr, false).is_discarded()) std::abort();
  });
  return 0;
}
