'use strict';
// DeepSeek from JavaScript: the options key and the builder's environment member reach the
// loopback fake through the service-host setting, in a child process with a controlled environment.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { FakeServer } = require('./support/fake-server');

const reply = {
  id: 'ds-1',
  object: 'chat.completion',
  model: 'deepseek-reasoner',
  choices: [{ index: 0, message: { role: 'assistant', content: 'pong', reasoning_content: 'thought' }, finish_reason: 'stop' }],
  usage: { prompt_tokens: 10, completion_tokens: 5, prompt_cache_hit_tokens: 3, prompt_cache_miss_tokens: 7 },
};

test('the deepseek options key and withDeepSeekFromEnv reach the service host', async (t) => {
  const fake = new FakeServer();
  await fake.start();
  t.after(() => fake.stop());
  fake.route('POST', '/chat/completions', { body: reply });
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-home-'));
  t.after(() => fs.rmSync(home, { recursive: true, force: true }));
  const script = `const a = require(${JSON.stringify(path.join(__dirname, '../..'))});
    const request = a.JsCompletionRequest.create('deepseek/deepseek-chat', [a.JsMessage.user('ping')]).withThinking(2048);
    const show = (r) => ({ text: r.textContent(), thinking: r.content[0].thinkingContent, cacheRead: r.usage.cacheReadInputTokens });
    (async () => {
      const viaOptions = new a.JsOmbrixClient({ providers: { DeepSeek: { apiKey: 'opt-key' } } }, a.JsRetryConfig.none());
      const fromEnv = await new a.JsClientBuilder().withDeepSeekFromEnv().build();
      console.log(JSON.stringify([show(await viaOptions.complete(request)), show(await fromEnv.complete(request))]));
    })().catch((e) => console.log(JSON.stringify({ error: e.message })));`;
  const env = {
    PATH: process.env.PATH, HOME: home, NO_PROXY: '*', OMBRIX_DEEPSEEK_BASE_URL: fake.url, DEEPSEEK_API_KEY: 'env-key',
  };
  const out = await new Promise((resolve, reject) => {
    execFile(process.execPath, ['-e', script], { env }, (err, stdout, stderr) => (err ? reject(new Error(stderr)) : resolve(JSON.parse(stdout))));
  });
  const answer = { text: 'pong', thinking: 'thought', cacheRead: 3 };
  assert.deepStrictEqual(out, [answer, answer]);
  assert.deepStrictEqual(fake.requests.map((r) => r.headers.authorization), ['Bearer opt-key', 'Bearer env-key']);
  for (const sent of fake.requests) {
    assert.strictEqual(sent.path, '/chat/completions');
    assert.deepStrictEqual(sent.json, {
      model: 'deepseek-reasoner', messages: [{ role: 'user', content: 'ping' }], stream: false, enable_thinking: true,
    });
  }
});
