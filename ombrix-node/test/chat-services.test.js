'use strict';
// watsonx, Databricks, Baseten, Cloudflare, Maritaca and DataRobot from JavaScript: each options
// key and fromEnv reach the loopback fake through the service-host setting (Databricks through its
// workspace host), in a child process with a controlled environment.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { FakeServer } = require('./support/fake-server');

// name, options entry (null: fromEnv only), model asked, route, reply, scheme word
const services = [
  ['watsonx', { apiKey: 'opt', project: 'p1' }, 'watsonx/ibm/granite-13b-chat-v2', '/wx/ml/v1/text/generation',
    { model_id: 'ibm/granite-13b-chat-v2', results: [{ generated_text: 'pong', generated_token_count: 1, input_token_count: 4 }] },
    'Bearer'],
  ['databricks', { token: 'opt' }, 'databricks/my-llama', '/db/serving-endpoints/my-llama/invocations',
    { choices: [{ message: { content: 'pong' } }], usage: { prompt_tokens: 4, completion_tokens: 1 } }, 'Bearer'],
  ['baseten', { apiKey: 'opt' }, 'baseten/dep1', '/bt/dep1/production/predict', { output: 'pong' }, 'Api-Key'],
  ['cloudflare', { accountId: 'acc', apiToken: 'opt' }, 'cloudflare/@cf/meta/llama-3-8b-instruct',
    '/cf/client/v4/accounts/acc/ai/run/%40cf/meta/llama-3-8b-instruct', { result: { response: 'pong' }, success: true },
    'Bearer'],
  ['maritaca', { apiKey: 'opt' }, 'maritaca/sabia-3', '/mt/api/chat/inference', { answer: 'pong' }, 'Key'],
  ['datarobot', null, 'datarobot/served', '/dr/v2/inference',
    { id: 'd', model: 'served', choices: [{ message: { role: 'assistant', content: 'pong' } }] }, 'Bearer'],
];

test('the second-group options keys and fromEnv reach each service host', async (t) => {
  const fake = new FakeServer();
  await fake.start();
  t.after(() => fake.stop());
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-home-'));
  t.after(() => fs.rmSync(home, { recursive: true, force: true }));
  for (const [, , , route, reply] of services) fake.route('POST', route, { body: reply });
  const options = {};
  for (const [name, entry] of services) if (entry) options[name] = entry;
  options.databricks.host = `${fake.url}/db/`;
  const env = {
    PATH: process.env.PATH, HOME: home, NO_PROXY: '*',
    OMBRIX_WATSONX_BASE_URL: `${fake.url}/wx`, WATSONX_API_KEY: 'env', WATSONX_PROJECT_ID: 'p2',
    DATABRICKS_HOST: `${fake.url}/db`, DATABRICKS_TOKEN: 'env',
    OMBRIX_BASETEN_BASE_URL: `${fake.url}/bt/{model_id}`, BASETEN_API_KEY: 'env',
    OMBRIX_CLOUDFLARE_BASE_URL: `${fake.url}/cf`, CLOUDFLARE_ACCOUNT_ID: 'acc', CLOUDFLARE_API_TOKEN: 'env',
    OMBRIX_MARITACA_BASE_URL: `${fake.url}/mt`, MARITALK_API_KEY: 'env',
    OMBRIX_DATAROBOT_BASE_URL: `${fake.url}/dr`, DATAROBOT_API_KEY: 'env',
  };
  const script = `const a = require(${JSON.stringify(path.join(__dirname, '../..'))});
    const services = ${JSON.stringify(services)};
    (async () => {
      const viaOptions = new a.JsOmbrixClient({ providers: ${JSON.stringify(options)} }, a.JsRetryConfig.none());
      const fromEnv = a.JsOmbrixClient.fromEnv(a.JsRetryConfig.none());
      const out = { providers: [viaOptions.providers().sort(), fromEnv.providers()], answers: [] };
      for (const client of [viaOptions, fromEnv]) {
        for (const [name, entry, model] of services) {
          if (!entry && client === viaOptions) continue;
          const r = await client.complete(a.JsCompletionRequest.create(model, [a.JsMessage.user('ping')]));
          out.answers.push(name + ':' + r.textContent());
        }
      }
      console.log(JSON.stringify(out));
    })().catch((e) => console.log(JSON.stringify({ error: e.message })));`;
  const out = await new Promise((resolve, reject) => {
    execFile(process.execPath, ['-e', script], { env }, (err, stdout, stderr) => (err ? reject(new Error(stderr)) : resolve(JSON.parse(stdout))));
  });
  assert.strictEqual(out.error, undefined, out.error);
  const keyed = services.filter(([, entry]) => entry).map(([name]) => name);
  assert.deepStrictEqual(out.providers[0], [...keyed].sort());
  for (const [name] of services) assert.ok(out.providers[1].includes(name), name);
  assert.deepStrictEqual(out.answers, [...keyed, ...services.map(([name]) => name)].map((n) => `${n}:pong`));

  const sent = (route) => fake.requests.filter((r) => r.path === route);
  for (const [name, entry, , route, , scheme] of services) {
    const auth = sent(route).map((r) => r.headers.authorization);
    assert.deepStrictEqual(auth, [...(entry ? [`${scheme} opt`] : []), `${scheme} env`], name);
  }
  assert.deepStrictEqual(sent('/wx/ml/v1/text/generation').map((r) => [r.query.version, r.json.project_id]),
    [['2024-05-31', 'p1'], ['2024-05-31', 'p2']]);
});
