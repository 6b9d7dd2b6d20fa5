// What the chat services answered whole (Baidu, Alibaba) share: one message per text block, the
// status table that names the service, and the text of an unreadable reply.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "adapters/kit/adapter_support.hpp"
#include "core/error.hpp"
#include "core/request.hpp"

namespace ombrix {

// One {role, text} per Text block of every message, in order; other blocks (TextCached included)
// and the request's system prompt are not sent.
template <class Message_>
std::vector<Message_> messages_per_text_block(const CompletionRequest& request) {
  std::vector<Message_> out;
  for (const Message& message : request.messages) {
    for (const ContentBlock& block : message.content) {
      if (const auto* text = block.get_if<ContentBlock::Text>()) {
        out.push_back(Message_{std::string(role_name(message.role)), text->text});
      }
    }
  }
  return out;
}

// A refused reply of `service` ("Baidu"):
//   401, 403 -> Authentication "<service> authentication failed: <body>"
//   429      -> RateLimited "<service> rate limited" (the body dropped, no retry-after)
//   500..599 -> Server(status, <body>)
//   other    -> Other "<service> error (<status> <reason>): <body>"
Error whole_chat_error(std::string_view service, int status, std::string_view body);

}  // namespace ombrix
