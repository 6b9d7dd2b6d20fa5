// The client's media calls (transcription, speech, image and video generation, video status) and
// specialized-service calls (ranking, reranking, moderation, classification).
//
// Each copies what it reads from its request object on the JavaScript thread, before the promise
// exists, so later changes to the object never reach a call already made. A plain form routes by
// the model's provider part; a `...WithProvider` form looks the name up exactly and hands the
// model on whole.
#pragma once
#include "client/ombrix_client.hpp"

namespace ombrix_node {

void media_members(ClassBuilder<JsOmbrixClient>& c);
void specialized_members(ClassBuilder<JsOmbrixClient>& c);

}  // namespace ombrix_node
