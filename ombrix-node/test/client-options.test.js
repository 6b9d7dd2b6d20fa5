'use strict';
// Building a client: the options object, the provider-key switch and its messages, fromEnv and
// the Vertex settings, each environment reader in a child process with a controlled environment.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { addon, hooks, failure } = require('./support');

const { JsOmbrixClient, JsRetryConfig } = addon;
const make = (providers, extra = {}) => new JsOmbrixClient({ providers, ...extra }, JsRetryConfig.none());
const NO_PROVIDERS = 'Provider configuration error: No providers configured';
const notAvailable = /^Provider configuration error: (\w+) is not yet available in this build$/;

test('a client without providers cannot be built', () => {
  for (const args of [[], [undefined], [null, null], [{}], [{ providers: {} }], [{ providers: { openai: undefined } }]]) {
    assert.throws(() => new JsOmbrixClient(...args), failure('GenericFailure', NO_PROVIDERS), JSON.stringify(args));
  }
});

test('each key checks its required settings in order, whatever its capitalisation', () => {
  const cases = [
    ['openai', {}, "openai requires 'apiKey'"],
    ['OpenAI', {}, "openai requires 'apiKey'"],
    ['OPENAI', { apiKey: undefined, baseUrl: 'x' }, "openai requires 'apiKey'"],
    ['Gemini', {}, "google requires 'apiKey'"],
    ['hf', {}, "huggingface requires 'apiKey'"],
    ['grok', {}, "xai requires 'apiKey'"],
    ['NvidiaNim', {}, "nvidia_nim requires 'apiKey'"],
    ['nim', {}, "nvidia_nim requires 'apiKey'"],
    ['NVIDIA', {}, "nvidia_nim requires 'apiKey'"],
    ['qwen', {}, "alibaba requires 'apiKey'"],
    ['lighton', {}, "lighton requires 'apiKey'"],
    ['azure', { deployment: 'd', endpoint: 'e' }, "azure requires 'apiKey'"],
    ['Azure_OpenAI', { apiKey: 'k', endpoint: 'e' }, "azure requires 'deployment'"],
    ['azureopenai', { apiKey: '', deployment: '' }, "azure requires 'endpoint' or 'baseUrl'"],
    ['vertex_ai', { region: 'r' },
      "vertex requires 'project'. Also set GOOGLE_APPLICATION_CREDENTIALS or run 'gcloud auth application-default login'"],
    ['runpod', { apiKey: 'k' }, "runpod requires 'endpointId'"],
    ['runpod', { endpointId: 'e' }, "runpod requires 'apiKey'"],
    ['cloudflare', { apiKey: 'k' }, "cloudflare requires 'accountId'"],
    ['cloudflare', { accountId: 'a', token: 't' }, "cloudflare requires 'apiToken' or 'apiKey'"],
    ['watsonx', { project: 'p' }, "watsonx requires 'apiKey'"],
    ['watsonx', { apiKey: 'k' }, "watsonx requires 'project'"],
    ['databricks', { token: 't' }, "databricks requires 'host'"],
    ['databricks', { host: 'h', apiToken: 't' }, "databricks requires 'token' or 'apiKey'"],
    ['ernie', { secretKey: 's' }, "baidu requires 'apiKey'"],
    ['baidu', { apiKey: 'k' }, "baidu requires 'secretKey'"],
    ['openai_compatible', { apiKey: 'k' }, "openaiCompatible requires 'baseUrl'"],
  ];
  for (const [key, settings, message] of cases) {
    assert.throws(() => make({ [key]: settings }), failure('GenericFailure', message), key);
  }
});

test('local servers and unknown keys are refused, quoting the key as written', () => {
  for (const key of ['vllm', 'TGI', 'LM_Studio', 'lmstudio', 'llamafile']) {
    assert.throws(() => make({ [key]: { baseUrl: 'http://127.0.0.1:1' } }),
      failure('GenericFailure', `Local provider '${key}' is not yet supported. Please use a cloud provider instead.`));
  }
  const list = 'anthropic, openai, azure, bedrock, google, vertex, groq, mistral, cerebras, sambanova, fireworks, '
    + 'deepseek, cohere, ai21, together, perplexity, anyscale, deepinfra, novita, hyperbolic, huggingface, replicate, '
    + 'baseten, runpod, cloudflare, watsonx, databricks, ollama, openrouter, xai, nvidiaNim, lambda, friendli, baidu, '
    + 'alibaba, volcengine, maritaca, lighton, voyage, jina, stability, openaiCompatible';
  for (const key of ['DataRobot', '', 'open ai', 'openai ']) {
    assert.throws(() => make({ [key]: { apiKey: 'k' } }),
      failure('GenericFailure', `Unknown provider: '${key}'. Supported providers: ${list}`), JSON.stringify(key));
  }
  // The Kelvin sign lower-cases to "k".
  assert.throws(() => make({ 'FIREWOR\u212AS': {} }), failure('GenericFailure', "fireworks requires 'apiKey'"));
});

test('every key with complete settings registers its service, or says the service is not in this build', () => {
  const cases = [
    ['openai', 'openai'], ['anthropic', 'anthropic'], ['gemini', 'google'], ['groq', 'groq'], ['mistral', 'mistral'],
    ['cerebras', 'cerebras'], ['sambanova', 'sambanova'], ['fireworks', 'fireworks'], ['deepseek', 'deepseek'],
    ['cohere', 'cohere'], ['ai21', 'ai21'], ['together', 'together'], ['perplexity', 'perplexity'],
    ['anyscale', 'anyscale'], ['deepinfra', 'deepinfra'], ['novita', 'novita'], ['hyperbolic', 'hyperbolic'],
    ['hf', 'huggingface'], ['replicate', 'replicate'], ['baseten', 'baseten'], ['openrouter', 'openrouter'],
    ['grok', 'xai'], ['nvidiaNim', 'nvidia_nim'], ['lambda', 'lambda'], ['friendli', 'friendli'], ['qwen', 'alibaba'],
    ['volcengine', 'volcengine'], ['maritaca', 'maritaca'], ['voyage', 'voyage'], ['jina', 'jina'],
    ['stability', 'stability'], ['azure', 'azure'], ['runpod', 'runpod'], ['cloudflare', 'cloudflare'],
    ['watsonx', 'watsonx'], ['databricks', 'databricks'], ['ernie', 'baidu'], ['ollama', 'ollama'],
    ['openaiCompatible', 'mine'],
  ];
  const settings = {
    apiKey: 'k', secretKey: 's', deployment: 'd', endpoint: 'https://res.example.test', endpointId: 'e',
    accountId: 'a', project: 'p', host: 'https://h.example.test', baseUrl: 'http://127.0.0.1:9/v1', modelId: 'mine',
  };
  for (const [key, name] of cases) {
    let client;
    try {
      client = make({ [key]: settings });
    } catch (err) {
      const m = notAvailable.exec(err.message);
      assert.ok(m, `${key}: ${err.message}`);
      assert.strictEqual(m[1], name === 'mine' ? 'openaiCompatible' : name, key);
      continue;
    }
    assert.deepStrictEqual(client.providers(), [name], key);
  }
});

test('LightOn always fails with the core refusal', () => {
  assert.throws(() => make({ lighton: { apiKey: 'k' } }), failure('GenericFailure',
    'Provider configuration error: LightOn API access requires partnership approval. Contact LightOn via lighton.ai'));
});

test('settings of the wrong type fail with the field named, and nothing is built', () => {
  const cases = [
    [{ providers: { openai: { apiKey: null } } }, 'StringExpected',
      'Failed to convert JavaScript value `Null` into type `String` on ProviderConfig.apiKey on OmbrixClientOptions.providers'],
    [{ providers: { openai: { apiKey: 'k', modelId: 7 } } }, 'StringExpected',
      'Failed to convert JavaScript value `7` into type `String` on ProviderConfig.modelId on OmbrixClientOptions.providers'],
    [{ providers: { openai: { accessToken: false } } }, 'StringExpected',
      'Failed to convert JavaScript value `false` into type `String` on ProviderConfig.accessToken on OmbrixClientOptions.providers'],
    [{ providers: null }, 'ObjectExpected', /on OmbrixClientOptions\.providers$/],
    [{ providers: { openai: null } }, 'ObjectExpected', /on OmbrixClientOptions\.providers$/],
    [{ providers: { openai: 'sk' } }, 'ObjectExpected', /on OmbrixClientOptions\.providers$/],
    [{ defaultProvider: 3 }, 'StringExpected',
      'Failed to convert JavaScript value `3` into type `String` on OmbrixClientOptions.defaultProvider'],
    [{ defaultProvider: null }, 'StringExpected', /on OmbrixClientOptions\.defaultProvider$/],
  ];
  for (const [options, code, message] of cases) {
    assert.throws(() => new JsOmbrixClient(options), failure(code, message), JSON.stringify(options));
  }
  // A later entry's bad setting is found while reading, before any entry is applied.
  assert.throws(() => make({ vllm: {}, openai: { apiKey: 1 } }), failure('StringExpected', /ProviderConfig\.apiKey/));
});

test('the first failing entry ends construction', () => {
  assert.throws(() => make({ mistral: {}, vllm: {} }), failure('GenericFailure', "mistral requires 'apiKey'"));
  assert.throws(() => make({ vllm: {}, mistral: {} }), failure('GenericFailure', /^Local provider 'vllm'/));
});

// A client's retry policy around one chat provider, as [maxRetries, initialDelayMs, maxDelayMs,
// backoffMultiplier, jitter]; null when the provider is not wrapped.
const policy = (c) => c && [c.maxRetries, c.initialDelayMs, c.maxDelayMs, c.backoffMultiplier, c.jitter];
const DEFAULT_POLICY = [10, 1000, 300000, 2, true];

test('a client made from options always retries: with the policy given, else the defaults', () => {
  const entries = { openai: { apiKey: 'k' }, xai: { apiKey: 'k' } };
  for (const retry of [[], [undefined], [null]]) {
    const client = new JsOmbrixClient({ providers: entries }, ...retry);
    for (const name of ['openai', 'xai']) assert.deepStrictEqual(policy(hooks.clientRetry(client, name)), DEFAULT_POLICY, name);
  }
  const given = new JsRetryConfig({ maxRetries: 2, initialDelayMs: 5, maxDelayMs: 7, backoffMultiplier: 1.5, jitter: false });
  const client = new JsOmbrixClient({ providers: entries }, given);
  for (const name of ['openai', 'xai']) assert.deepStrictEqual(policy(hooks.clientRetry(client, name)), [2, 5, 7, 1.5, false]);
  assert.deepStrictEqual(policy(hooks.clientRetry(new JsOmbrixClient({ providers: entries }, JsRetryConfig.none()), 'openai')),
    [0, 1000, 300000, 2, true]);
});

test('the retry argument must be a JsRetryConfig', () => {
  const recover = failure('InvalidArg', 'Failed to recover `JsRetryConfig` type from napi value');
  assert.throws(() => new JsOmbrixClient({ providers: {} }, { maxRetries: 1 }), recover);
  assert.throws(() => JsOmbrixClient.fromEnv({ maxRetries: 1 }), recover);
  assert.throws(() => JsOmbrixClient.fromEnv(new addon.JsToolBuilder('x')), recover);
});

// ---- the environment, in child processes

const root = path.join(__dirname, '../..');

// Runs `body` (source of an async function receiving the addon) in a child whose environment is
// `env` alone (plus PATH and a temporary HOME), and returns what it printed as JSON.
function inChild(body, env = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-home-'));
  try {
    const script = `const addon = require(${JSON.stringify(root)});
      (async () => { const out = await (${body})(addon); process.stdout.write(JSON.stringify(out)); })()
        .catch((e) => { process.stdout.write(JSON.stringify({ thrown: e.message, code: e.code })); });`;
    const result = spawnSync(process.execPath, ['-e', script], {
      env: { PATH: process.env.PATH, HOME: home, NO_PROXY: '*', ...env },
      encoding: 'utf8',
    });
    assert.strictEqual(result.status, 0, result.stderr);
    return JSON.parse(result.stdout);
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
}

test('a Vertex entry hands its project and location over and also writes the two variables', () => {
  const read = `(addon) => {
    const out = {};
    for (const [name, settings] of Object.entries(CASES)) {
      delete process.env.GOOGLE_CLOUD_PROJECT; delete process.env.GOOGLE_CLOUD_LOCATION;
      try { new addon.JsOmbrixClient({ providers: { vertex: settings } }); } catch (e) { out[name] = { error: e.message, code: e.code }; }
      out[name].project = process.env.GOOGLE_CLOUD_PROJECT ?? null;
      out[name].location = process.env.GOOGLE_CLOUD_LOCATION ?? null;
    }
    return out;
  }`;
  const cases = {
    onlyProject: { project: 'proj-1' },
    region: { project: 'proj-2', region: 'europe-west4' },
    both: { project: 'proj-3', region: 'europe-west4', location: 'asia-east1' },
    nulInProject: { project: 'a\u0000b' },
    nulInLocation: { project: 'ok', location: 'x\u0000' },
  };
  const out = inChild(read.replace('CASES', JSON.stringify(cases)));
  // No Vertex provider can be set up here, so each build ends without providers.
  assert.deepStrictEqual(out.onlyProject, { error: NO_PROVIDERS, code: 'GenericFailure', project: 'proj-1', location: 'us-central1' });
  assert.deepStrictEqual(out.region, { error: NO_PROVIDERS, code: 'GenericFailure', project: 'proj-2', location: 'europe-west4' });
  assert.deepStrictEqual(out.both, { error: NO_PROVIDERS, code: 'GenericFailure', project: 'proj-3', location: 'asia-east1' });
  // A value the environment cannot hold is refused before anything is written.
  assert.deepStrictEqual(out.nulInProject, {
    error: 'Provider configuration error: vertex project cannot be stored in the environment: it contains a NUL character',
    code: 'GenericFailure', project: null, location: null,
  });
  assert.deepStrictEqual(out.nulInLocation, {
    error: 'Provider configuration error: vertex location cannot be stored in the environment: it contains a NUL character',
    code: 'GenericFailure', project: null, location: null,
  });
});

test('a Bedrock entry alone builds only when Bedrock can be set up', () => {
  // The credential chain reads the environment and the home directory: a child with neither.
  const out = inChild(`(addon) => {
    try { return { providers: new addon.JsOmbrixClient({ providers: { bedrock: {} } }).providers() }; }
    catch (e) { return { error: e.message, code: e.code }; }
  }`, { AWS_EC2_METADATA_DISABLED: 'true' });
  if (out.error) assert.deepStrictEqual(out, { error: NO_PROVIDERS, code: 'GenericFailure' });
  else assert.deepStrictEqual(out.providers, ['bedrock']);
});

test('fromEnv registers what the environment configures', () => {
  const describe = `(addon) => {
    let client;
    try { client = addon.JsOmbrixClient.fromEnv(addon.JsRetryConfig.none()); } catch (e) { return { thrown: e.message, code: e.code }; }
    return { providers: client.providers().sort(), embedding: client.embeddingProviders(), default: client.defaultProvider };
  }`;
  const empty = inChild(describe);
  if (empty.thrown) {
    // Nothing in this build registers without settings.
    assert.deepStrictEqual(empty, { thrown: NO_PROVIDERS, code: 'GenericFailure' });
  } else {
    // Entries register without their keys; the required settings of these are missing.
    for (const name of ['azure', 'vertex', 'baidu', 'alibaba', 'maritaca', 'watsonx', 'databricks', 'cloudflare', 'runpod', 'lighton']) {
      assert.ok(!empty.providers.includes(name), name);
    }
    if (empty.providers.includes('anthropic')) assert.strictEqual(empty.default, 'anthropic');
  }
  const withOpenAI = inChild(describe, { OPENAI_API_KEY: 'sk-env' });
  if (withOpenAI.thrown) {
    assert.deepStrictEqual(withOpenAI, { thrown: NO_PROVIDERS, code: 'GenericFailure' });  // no OpenAI service either
  } else {
    assert.ok(withOpenAI.providers.includes('openai'));
    assert.deepStrictEqual(withOpenAI.embedding.filter((n) => n === 'openai'), ['openai']);
    assert.strictEqual(withOpenAI.default, withOpenAI.providers.includes('anthropic') ? 'anthropic' : 'openai');
  }
});

test('fromEnv: entries register without their keys, entries missing a required setting do not, Anthropic is the default', () => {
  const describe = `(addon) => {
    const c = addon.JsOmbrixClient.fromEnv();
    return { providers: c.providers().sort(), embedding: c.embeddingProviders().sort(), default: c.defaultProvider };
  }`;
  // The services that need nothing but a key, among those every build has.
  const keyOnly = ['anthropic', 'openai', 'xai', 'lambda', 'novita', 'anyscale', 'friendli', 'nvidia_nim', 'together',
    'deepinfra', 'hyperbolic', 'perplexity', 'volcengine', 'openrouter'];
  const skipped = ['azure', 'vertex', 'baidu', 'alibaba', 'maritaca', 'watsonx', 'databricks', 'cloudflare', 'runpod', 'lighton'];
  const empty = inChild(describe);
  for (const name of keyOnly) assert.ok(empty.providers.includes(name), `${name} in ${empty.providers}`);
  for (const name of skipped) assert.ok(!empty.providers.includes(name), name);
  assert.ok(empty.embedding.includes('openai'));
  // Anthropic is asked first, OpenAI second: a key for OpenAI alone changes nothing.
  assert.strictEqual(empty.default, 'anthropic');
  const openai = inChild(describe, { OPENAI_API_KEY: 'sk-env' });
  assert.strictEqual(openai.default, 'anthropic');
  assert.deepStrictEqual(openai.providers, empty.providers);

  const azure = inChild(describe, {
    AZURE_OPENAI_API_KEY: 'k', AZURE_OPENAI_DEPLOYMENT_ID: 'd', AZURE_OPENAI_ENDPOINT: 'https://res.example.test',
  });
  assert.ok(azure.providers.includes('azure'), `${azure.providers}`);
  assert.strictEqual(azure.default, 'anthropic');
});

test('fromEnv always retries: with the policy given, else the defaults', () => {
  const out = inChild(`(addon) => {
    const policy = ${policy};
    const plain = addon.JsOmbrixClient.fromEnv();
    const given = addon.JsOmbrixClient.fromEnv(addon.JsRetryConfig.conservative());
    return {
      plain: ['anthropic', 'openai'].map((n) => policy(addon.__test.clientRetry(plain, n))),
      given: policy(addon.__test.clientRetry(given, 'anthropic')),
    };
  }`, { OMBRIX_TEST_HOOKS: '1' });
  assert.deepStrictEqual(out, { plain: [DEFAULT_POLICY, DEFAULT_POLICY], given: [3, 1000, 30000, 2, true] });
});
