/*
 * Registers JsOmbrixClient as a JavaScript class with an empty member list.
 */
#include "client.hpp"

namespace ombrix_node {

void JsOmbrixClient::members(ClassBuilder<JsOmbrixClient>&) {}

OMBRIX_CLASS(JsOmbrixClient);

}  // namespace ombrix_node
