/*
 * Runs the table-driven adapter checks declared in the header. Each case installs a reply on the
 * fake server, drives the provider to completion with io::block_on, then compares either what the
 * fake recorded or what the provider returned. SCOPED_TRACE names every case, and every cut of a
 * stream, so a failure points at its row. ScopedEnv saves an environment variable on construction
 * and restores or removes it on destruction.
 */
#include "support/adapter_harness.hpp"

#include "io/runtime.hpp"
#include "util/env.hpp"

namespace ombrix::test {

void expect_sent_to(const FakeServer::Request& request, const Endpoint& endpoint) {
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, endpoint.path);
  // The query is checked only when the endpoint sets one, and a header with no value must be
  // absent.
  if (endpoint.query) EXPECT_EQ(request.query, *endpoint.query);
  for (const auto& [name, value] : endpoint.headers) {
    if (value) {
      EXPECT_EQ(request.header(name), *value) << name;
    } else {
      EXPECT_FALSE(request.has_header(name)) << name;
    }
  }
}

void expect_requests(FakeServer& server, Provider& provider, const Endpoint& endpoint, const std::string& reply,
                     std::vector<RequestCase> cases) {
  for (RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake keeps earlier requests, so counting first proves that this case sent exactly one
    // request; an ASSERT failure returns from the whole function and skips the remaining cases.
    const std::size_t before = server.requests().size();
    if (c.streamed) {
      // A streamed case is answered with just the terminator, because only the outgoing body is
      // compared.
      server.reply("POST", endpoint.path, FakeServer::Reply::streamed({"data: [DONE]\n\n"}));
      auto items = stream_items(provider, std::move(c.request));
      ASSERT_TRUE(items) << items.error().to_string();
    } else {
      server.reply("POST", endpoint.path, FakeServer::Reply::json(200, reply));
      auto response = io::block_on(provider.complete(std::move(c.request)));
      ASSERT_TRUE(response) << response.error().to_string();
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 1);
    expect_sent_to(requests.back(), endpoint);
    EXPECT_EQ(requests.back().body, c.body);
  }
}

void expect_replies(FakeServer& server, Provider& provider, const Endpoint& endpoint, const std::vector<ReplyCase>& cases) {
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    server.reply("POST", endpoint.path, FakeServer::Reply::json(c.status, c.body));
    // Every reply case sends endpoint.probe. A case with error text expects a Json error
    // containing it, and `continue` skips the content checks.
    auto reply = io::block_on(provider.complete(endpoint.probe));
    if (!c.error.empty()) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().kind(), Error::Json) << reply.error().to_string();
      EXPECT_NE(reply.error().to_string().find(c.error), std::string::npos) << reply.error().to_string();
      continue;
    }
    ASSERT_TRUE(reply) << reply.error().to_string();
    EXPECT_EQ(reply->content, c.content);
    EXPECT_EQ(reply->stop_reason, c.stop);
    EXPECT_EQ(reply->usage, c.usage);
    if (c.id) EXPECT_EQ(reply->id, *c.id);
    if (c.model) EXPECT_EQ(reply->model, *c.model);
  }
}

void expect_errors(FakeServer& server, Provider& provider, const Endpoint& endpoint, const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    // The one installed reply answers both calls, so the stream must fail when it opens, with the
    // same error text as the whole completion.
    server.reply("POST", endpoint.path, FakeServer::Reply::json(c.status, c.body));
    auto whole = io::block_on(provider.complete(endpoint.probe));
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().to_string(), c.error);
    auto stream = io::block_on(provider.complete_stream(endpoint.probe));
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().to_string(), c.error);
  }
}

void expect_stream_items(const Parse& parse, const std::vector<StreamCase>& cases) {
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Cut& cut : every_cut(c.body)) {
      SCOPED_TRACE(cut.name);
      ASSERT_EQ(parse(cut.pieces), c.items);
    }
    // Seeds 1 to 20 are fixed, so a failing random cut repeats on every run.
    for (unsigned seed = 1; seed <= 20; ++seed) {
      const Cut cut = random_cut(c.body, seed);
      SCOPED_TRACE(cut.name);
      ASSERT_EQ(parse(cut.pieces), c.items);
    }
  }
}

void expect_streamed_replies(FakeServer& server, Provider& provider, const Endpoint& endpoint,
                             const std::vector<StreamCase>& cases, std::vector<std::size_t> piece_sizes) {
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t size : piece_sizes) {
      SCOPED_TRACE("pieces of " + std::to_string(size));
      server.reply("POST", endpoint.path, FakeServer::Reply::streamed(pieces_of(c.body, size)));
      // The request carries only the model "m", because these cases check how the adapter parses
      // the streamed reply.
      auto items = stream_items(provider, CompletionRequest("m", {}));
      ASSERT_TRUE(items) << items.error().to_string();
      EXPECT_EQ(*items, c.items);
    }
  }
}

Result<CompletionResponse> complete(Provider& provider, CompletionRequest request) {
  return io::block_on(provider.complete(std::move(request)));
}

std::string unreachable_base_url() {
  // The server is destroyed on return, so the URL names a port it no longer serves.
  FakeServer gone;
  return gone.base_url();
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), saved_(io::env_get(name_)) {
  if (value) {
    EXPECT_TRUE(io::env_set(name_, *value));
  } else {
    io::env_unset(name_);
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    io::env_set(name_, *saved_);
  } else {
    io::env_unset(name_);
  }
}

}  // namespace ombrix::test
