// The JavaScript client class: one built core client, shared, never changed.
//
// Other classes hand a built client to JavaScript with `JsOmbrixClient::wrap(env, client)`
// (JavaScript thread), e.g. as the `to_js` of spawn_promise over ClientBuilder::build.
#pragma once
#include <memory>

#include "client/client.hpp"
#include "napi/classes.hpp"

namespace ombrix_node {

struct JsOmbrixClient : ValueClass<JsOmbrixClient, std::shared_ptr<const ombrix::OmbrixClient>> {
  static constexpr ClassInfo info = class_info("JsOmbrixClient", "ombrix_node::client::JsOmbrixClient");
  static void members(ClassBuilder<JsOmbrixClient>& c);

  // A new instance around `client`, without running the constructor's work.
  static napi_value wrap(napi_env env, ombrix::OmbrixClient client) {
    return to_js(env, std::make_shared<const ombrix::OmbrixClient>(std::move(client)));
  }
};

// The client of a member's receiver; a missing receiver is refused before anything else.
const std::shared_ptr<const ombrix::OmbrixClient>& client_of(CallContext& ctx);

}  // namespace ombrix_node
