// The request helper against a loopback fake: the stream flag set by the operation, the body and
// headers sent, 2xx replies read or opened as a stream, other statuses through the error table,
// and failures that never reached a reply.
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/kit/service_call.hpp"
#include "adapters/kit/stream_shell.hpp"
#include "io/runtime.hpp"
#include "support/adapter_harness.hpp"

namespace ombrix {
namespace {

using test::FakeServer;
using test::Items;

struct Wire {
  std::string text;
  bool stream = true;
  static constexpr auto json_fields() {
    return std::tuple{json::field("text", &Wire::text), json::field("stream", &Wire::stream)};
  }
};

Error table(int status, std::string_view body) { return Error::server(static_cast<std::uint16_t>(status), std::string(body)); }

Result<CompletionResponse> reader(std::string_view body) {
  if (body == "bad") return std::unexpected(Error::json("unreadable"));
  CompletionResponse response;
  response.id = std::string(body);
  return response;
}

constexpr ReplyRules kRules{.error_of = table, .read_reply = reader};

struct LineHooks {
  void on_payload(std::string_view line, StreamOut& out) {
    StreamChunk chunk = StreamChunk::of(StreamEventType::ContentBlockDelta);
    chunk.delta = ContentDelta::text(std::string(line));
    out.push(std::move(chunk));
  }
};

std::shared_ptr<io::HttpClient> client() {
  auto made = make_http_client({{"Content-Type", "application/json"}}, std::chrono::seconds(10));
  EXPECT_TRUE(made);
  return *made;
}

Result<Items> streamed(JsonPost post, Wire wire) {
  auto stream = io::block_on(stream_json(std::move(post), std::move(wire), StreamShell<LineFraming, LineHooks>()));
  if (!stream) return std::unexpected(stream.error());
  return test::drain_items(std::move(*stream));
}

TEST(ServiceCall, PostsTheRecordWithTheOperationsStreamFlag) {
  FakeServer server;
  server.reply("POST", "/chat", FakeServer::Reply::json(201, "reply-1"));
  auto whole = io::block_on(complete_json({client(), server.url("/chat?v=1"), kRules, {{"X-Call", "c"}}}, Wire{"hi"}));
  ASSERT_TRUE(whole) << whole.error().to_string();
  EXPECT_EQ(whole->id, "reply-1");  // any 2xx status is a reply

  server.reply("POST", "/chat", FakeServer::Reply::streamed({"a\nb", "\n"}, {}, "text/plain"));
  auto items = streamed({client(), server.url("/chat?v=1"), kRules}, Wire{"hi", false});
  ASSERT_TRUE(items) << items.error().to_string();
  EXPECT_EQ(*items, (Items{"ContentBlockDelta text:a", "ContentBlockDelta text:b"}));

  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  test::expect_sent_to(sent[0], {"/chat", {{"Content-Type", "application/json"}, {"X-Call", "c"}}, "v=1"});
  EXPECT_EQ(sent[0].body, R"({"text":"hi","stream":false})");
  test::expect_sent_to(sent[1], {"/chat", {{"X-Call", std::nullopt}}, "v=1"});
  EXPECT_EQ(sent[1].body, R"({"text":"hi","stream":true})");
}

// The items parsed from one read are at hand without waiting; the next read's and the end are not.
TEST(ServiceCall, ItemsOfOneReadAreAtHandWithoutWaiting) {
  FakeServer server;
  server.reply("POST", "/chat", FakeServer::Reply::streamed({"a\nb\nc\n", "d"}, std::chrono::milliseconds(300), "text/plain"));
  auto opened = io::block_on(stream_json({client(), server.url("/chat"), kRules}, Wire{"hi"}, StreamShell<LineFraming, LineHooks>()));
  ASSERT_TRUE(opened) << opened.error().to_string();
  ChunkStream& stream = **opened;
  auto text = [](const std::optional<Result<StreamChunk>>& item) { return item ? test::item_text(*item) : "none"; };
  EXPECT_EQ(text(io::block_on(stream.next())), "ContentBlockDelta text:a");
  EXPECT_EQ(text(stream.next_ready()), "ContentBlockDelta text:b");
  EXPECT_EQ(text(stream.next_ready()), "ContentBlockDelta text:c");
  EXPECT_EQ(text(stream.next_ready()), "none");  // "d" is still on its way
  EXPECT_EQ(text(io::block_on(stream.next())), "ContentBlockDelta text:d");
  EXPECT_EQ(text(stream.next_ready()), "none");
  EXPECT_EQ(text(io::block_on(stream.next())), "none");  // the end
}

// A consumer that has gone cancels the stream from its own thread while a read waits on a
// service gone silent: the read completes and the connection closes, long before the time limit.
TEST(ServiceCall, CancellingAStreamEndsAReadWaitingOnASilentService) {
  FakeServer server;
  auto hanging = FakeServer::Reply::streamed({"a\n"}, {}, "text/plain");
  hanging.ending = FakeServer::Ending::Hang;
  server.reply("POST", "/chat", hanging);
  auto patient = make_http_client({}, std::chrono::minutes(3));
  ASSERT_TRUE(patient);
  auto opened = io::block_on(stream_json({*patient, server.url("/chat"), kRules}, Wire{"hi"}, StreamShell<LineFraming, LineHooks>()));
  ASSERT_TRUE(opened) << opened.error().to_string();
  StreamPtr stream = std::move(*opened);
  auto first = io::block_on(stream->next());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(test::item_text(*first), "ContentBlockDelta text:a");

  std::promise<std::optional<Result<StreamChunk>>> done;
  auto pending = done.get_future();
  std::thread reader([&] { done.set_value(io::block_on(stream->next())); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // lets the read start waiting
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  stream->cancel();
  bool completed = pending.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
  reader.join();  // without the fix, at the client's time limit
  ASSERT_TRUE(completed) << "the pending read did not complete after cancel()";
  auto last = pending.get();
  if (last) EXPECT_FALSE(*last) << "a cancelled read gave a chunk";
  EXPECT_FALSE(io::block_on(stream->next()));  // ended for good
  for (int i = 0; i < 2000 && server.open_connections() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(server.open_connections(), 0u);
  stream->cancel();  // after the end: nothing to do
}

TEST(ServiceCall, RepliesOtherThan2xxGoThroughTheErrorTable) {
  FakeServer server;
  for (int status : {300, 404, 500}) {
    SCOPED_TRACE(status);
    server.reply("POST", "/chat", FakeServer::Reply::json(status, "no"));
    auto whole = io::block_on(complete_json({client(), server.url("/chat"), kRules}, Wire{}));
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(), Error::server(static_cast<std::uint16_t>(status), "no"));
    auto items = streamed({client(), server.url("/chat"), kRules}, Wire{});
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error(), whole.error());
  }
  server.reply("POST", "/chat", FakeServer::Reply::json(200, "bad"));
  auto unreadable = io::block_on(complete_json({client(), server.url("/chat"), kRules}, Wire{}));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), Error::json("unreadable"));
}

TEST(ServiceCall, AnErrorReplyWhoseBodyBreaksOff) {
  FakeServer server;
  FakeServer::Reply broken = FakeServer::Reply::streamed({"{\"error\":"}, {}, "application/json");
  broken.status = 503;
  broken.ending = FakeServer::Ending::Close;
  server.reply("POST", "/chat", broken);
  auto items = streamed({client(), server.url("/chat?key=secret"), kRules}, Wire{});
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().to_string(), "Server error (503): Unknown error");

  ReplyRules network = kRules;
  network.unreadable_error_is_network = true;
  items = streamed({client(), server.url("/chat?key=secret"), network}, Wire{});
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().to_string(),
            "Network error: request or response body error for url (" + server.url("/chat") + ")");
}

TEST(ServiceCall, FailuresBeforeAReplyNameTheAddressWithoutSecrets) {
  const std::string dead = test::unreachable_base_url();
  auto whole = io::block_on(complete_json({client(), dead + "/chat?key=secret", kRules}, Wire{}));
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().to_string(), "Network error: error sending request for url (" + dead + "/chat)");
  auto items = streamed({client(), dead + "/chat?key=secret", kRules}, Wire{});
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error(), whole.error());

  auto refused = io::block_on(complete_json({client(), "not a url", kRules}, Wire{}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Network);
}

}  // namespace
}  // namespace ombrix
