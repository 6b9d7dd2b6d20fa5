// The common request, response, stream, token-count, batch and embedding records.
#pragma once

#include "core/embedding.hpp"
#include "core/error.hpp"
#include "core/request.hpp"
#include "core/response.hpp"
