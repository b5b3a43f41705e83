#pragma once
// What the model is told on every chat: the fixed instructions, and the
// catalogue of the 17 tools the browser runs for it against the studio's
// own routes (function tools in the chat-completions form).

#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"

namespace sorvani::assist {

// The instructions, ending with a line feed after their last sentence.
extern const std::string_view kAssistantSystemPrompt;

// {"type": "function", "function": {"name", "description", "parameters":
// {"type": "object", "properties", "required"}}}; `properties` is copied.
json::Value tool_entry(std::string_view name, std::string_view description,
                       const json::Value& properties, const std::vector<std::string>& required);

// The item schema of patch_session's "ops": one session change.
json::Value patch_op_schema();

// The 17 tools in their fixed order; the same value on every call.
json::Value assistant_tool_catalogue();

}  // namespace sorvani::assist
