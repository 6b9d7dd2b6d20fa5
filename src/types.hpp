// The common request, response, stream, token-count, batch and embedding records.
#pragma once

#include "embedding.hpp"
#include "error.hpp"
#include "request.hpp"
#include "response.hpp"
