'use strict';
// OpenAI-dialect replies for the loopback fake, and clients pointed at it.
const { FakeServer } = require('./fake-server');
const { addon } = require('../support');

// The host's proxy settings must not reach loopback requests.
for (const name of ['HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'http_proxy', 'https_proxy', 'all_proxy']) delete process.env[name];
process.env.NO_PROXY = '*';

const CHAT = '/v1/chat/completions';
const EMBEDDINGS = '/v1/embeddings';

function completion(text, { id = 'chatcmpl-1', model = 'gpt-4o', finish = 'stop' } = {}) {
  return {
    status: 200,
    body: {
      id, object: 'chat.completion', created: 1, model,
      choices: [{ index: 0, message: { role: 'assistant', content: text }, finish_reason: finish }],
      usage: { prompt_tokens: 5, completion_tokens: 2, total_tokens: 7 },
    },
  };
}

// One "data:" event per text, a finish event, then the done line.
function sseEvents(texts, { finish = 'stop' } = {}) {
  const event = (delta, finishReason = null) => ({
    id: 'chatcmpl-s', object: 'chat.completion.chunk', created: 1, model: 'gpt-4o',
    choices: [{ index: 0, delta, finish_reason: finishReason }],
  });
  return [...texts.map((t) => event({ content: t })), event({}, finish), 'data: [DONE]\n\n'];
}

function errorReply(status, message, type = 'api_error') {
  return { status, body: { error: { message, type, code: null } } };
}

// A fake server with the OpenAI routes scripted by `routes` ({ chat, embeddings }), and an
// OpenAI client over it (the service host setting points the adapter at the fake).
async function openaiFake(routes = {}, { retry, apiKey = 'sk-test' } = {}) {
  const server = new FakeServer();
  if (routes.chat) server.route('POST', CHAT, routes.chat);
  if (routes.embeddings) server.route('POST', EMBEDDINGS, routes.embeddings);
  const url = await server.start();
  process.env.OMBRIX_OPENAI_BASE_URL = url;
  const client = new addon.JsOmbrixClient({ providers: { openai: { apiKey } } }, retry ?? addon.JsRetryConfig.none());
  return { server, client, url };
}

module.exports = { openaiFake, completion, sseEvents, errorReply, CHAT, EMBEDDINGS };
