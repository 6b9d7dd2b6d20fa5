'use strict';
// Cerebras, Fireworks and SambaNova from JavaScript: the options keys and fromEnv reach the
// loopback fake through each service-host setting, in a child process with a controlled environment.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { FakeServer } = require('./support/fake-server');

const reply = (model) => ({
  id: 'r-1',
  object: 'chat.completion',
  model,
  choices: [{ index: 0, message: { role: 'assistant', content: 'pong' }, finish_reason: 'length' }],
  usage: { prompt_tokens: 4, completion_tokens: 1, total_tokens: 5 },
});

// [options key, registered name, host setting, key variable, path, model asked, model sent]
const services = [
  ['cerebras', 'cerebras', 'OMBRIX_CEREBRAS_BASE_URL', 'CEREBRAS_API_KEY', '/cb/v1/chat/completions',
    'llama3.1-8b', 'llama3.1-8b'],
  ['Fireworks', 'fireworks', 'OMBRIX_FIREWORKS_BASE_URL', 'FIREWORKS_API_KEY', '/fw/inference/v1/chat/completions',
    'llama-v3p1-8b-instruct', 'accounts/fireworks/models/llama-v3p1-8b-instruct'],
  ['SAMBANOVA', 'sambanova', 'OMBRIX_SAMBANOVA_BASE_URL', 'SAMBANOVA_API_KEY', '/sn/v1/chat/completions',
    'Meta-Llama-3.1-8B-Instruct', 'Meta-Llama-3.1-8B-Instruct'],
];

test('the text-only options keys and fromEnv reach each service host', async (t) => {
  const fake = new FakeServer();
  await fake.start();
  t.after(() => fake.stop());
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-home-'));
  t.after(() => fs.rmSync(home, { recursive: true, force: true }));
  const env = { PATH: process.env.PATH, HOME: home, NO_PROXY: '*' };
  const options = {};
  for (const [key, name, host, variable, route, , sent] of services) {
    fake.route('POST', route, { body: reply(sent) });
    env[host] = `${fake.url}${route.slice(0, 3)}/`;
    env[variable] = `env-${name}`;
    options[key] = { apiKey: `opt-${name}` };
  }
  const script = `const a = require(${JSON.stringify(path.join(__dirname, '../..'))});
    const services = ${JSON.stringify(services)};
    const show = (r) => ({ text: r.textContent(), stop: r.stopReason === a.JsStopReason.MaxTokens ? 'MaxTokens' : r.stopReason, input: r.usage.inputTokens });
    (async () => {
      const viaOptions = new a.JsOmbrixClient({ providers: ${JSON.stringify(options)} }, a.JsRetryConfig.none());
      const fromEnv = a.JsOmbrixClient.fromEnv(a.JsRetryConfig.none());
      const out = { providers: [viaOptions.providers().sort(), fromEnv.providers().sort()], answers: [] };
      for (const client of [viaOptions, fromEnv]) {
        for (const [, name, , , , model] of services) {
          out.answers.push(show(await client.complete(a.JsCompletionRequest.create(name + '/' + model, [a.JsMessage.user('ping')]))));
        }
      }
      console.log(JSON.stringify(out));
    })().catch((e) => console.log(JSON.stringify({ error: e.message })));`;
  const out = await new Promise((resolve, reject) => {
    execFile(process.execPath, ['-e', script], { env }, (err, stdout, stderr) => (err ? reject(new Error(stderr)) : resolve(JSON.parse(stdout))));
  });
  assert.strictEqual(out.error, undefined, out.error);
  assert.deepStrictEqual(out.providers[0], ['cerebras', 'fireworks', 'sambanova']);
  for (const name of ['cerebras', 'fireworks', 'sambanova']) assert.ok(out.providers[1].includes(name), name);
  assert.strictEqual(out.answers.length, 6);
  for (const answer of out.answers) assert.deepStrictEqual(answer, { text: 'pong', stop: 'MaxTokens', input: 4 });

  assert.strictEqual(fake.requests.length, 6);
  services.forEach(([, name, , , route, , sent], i) => {
    for (const [request, key] of [[fake.requests[i], `opt-${name}`], [fake.requests[i + 3], `env-${name}`]]) {
      assert.strictEqual(request.path, route, name);
      assert.strictEqual(request.headers.authorization, `Bearer ${key}`, name);
      assert.deepStrictEqual(request.json, {
        model: sent, messages: [{ role: 'user', content: 'ping' }], stream: false,
      }, name);
    }
  });
});
