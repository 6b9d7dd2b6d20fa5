'use strict';
// The example's stand-in for a real service: a small OpenAI-compatible endpoint on 127.0.0.1, on
// a port the system picks. It answers "/v1/chat/completions" with canned replies in the service's
// own wire format: a message, a stream of server-sent events, or a call of the first tool offered.
const http = require('node:http');

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const words = (text) => text.split(/\s+/).filter(Boolean).length;

// What the assistant says to a request: the tool's result once there is one, else a call of the
// tool offered, else an answer to the question.
function answer(request) {
  const last = request.messages.at(-1);
  if (last.role === 'tool') return { content: `It is ${last.content} in Paris: a fine day for a walk.` };
  const tool = request.tools?.[0]?.function;
  if (tool) {
    return { tool_calls: [{ id: 'call_1', type: 'function',
      function: { name: tool.name, arguments: JSON.stringify({ city: 'Paris' }) } }] };
  }
  return { content: 'Air scatters blue sunlight far more than red, so blue reaches us from every part of the sky.' };
}

async function reply(body, res) {
  const request = JSON.parse(body);
  const message = answer(request);
  const head = { id: 'chatcmpl-local', created: Math.floor(Date.now() / 1000), model: request.model };
  const finish = message.tool_calls ? 'tool_calls' : 'stop';
  if (!request.stream) {
    const usage = { prompt_tokens: words(JSON.stringify(request.messages)), completion_tokens: words(message.content ?? '') };
    usage.total_tokens = usage.prompt_tokens + usage.completion_tokens;
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ ...head, object: 'chat.completion',
      choices: [{ index: 0, message: { role: 'assistant', content: null, ...message }, finish_reason: finish }], usage }));
    return;
  }
  res.writeHead(200, { 'content-type': 'text/event-stream' });
  const event = (delta, finishReason = null) => `data: ${JSON.stringify({ ...head, object: 'chat.completion.chunk',
    choices: [{ index: 0, delta, finish_reason: finishReason }] })}\n\n`;
  for (const piece of (message.content ?? '').split(/(?<= )/)) {
    res.write(event({ content: piece }));
    await pause(60); // slow enough to watch the words arrive
  }
  res.end(event({}, finish) + 'data: [DONE]\n\n');
}

// Resolves with { url, close } once listening; url is the base under which "/chat/completions" lives.
async function startLoopbackEndpoint() {
  const server = http.createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (piece) => { body += piece; });
    req.on('end', () => {
      if (req.method !== 'POST' || req.url !== '/v1/chat/completions') {
        res.writeHead(404, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ error: { message: `no route ${req.method} ${req.url}`, type: 'invalid_request_error' } }));
        return;
      }
      reply(body, res).catch((err) => res.destroy(err));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  // A proxy set in the shell would otherwise be asked for the loopback address too.
  for (const name of ['no_proxy', 'NO_PROXY']) process.env[name] = ['127.0.0.1', process.env[name]].filter(Boolean).join(',');
  return {
    url: `http://127.0.0.1:${server.address().port}/v1`,
    // The client keeps its connection alive for reuse: end it too, or the process would wait for it.
    close: () => { server.close(); server.closeAllConnections(); },
  };
}

module.exports = { startLoopbackEndpoint };
