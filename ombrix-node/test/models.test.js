'use strict';
// The model catalog from JavaScript: the catalog functions, the string enums and JsModelInfo,
// checked on the shipped catalog against recounts made here from getAllModels().
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { addon, failure } = require('./support');

const {
  JsProvider,
  JsModelStatus,
  JsModelInfo,
  getAllModels,
  getModelInfo,
  listProviders,
  getCheapestModel,
  getCurrentModels,
  getRegistryStats,
  getAvailableModels,
  getClassifierModels,
  getModelsByProvider,
  getModelsWithCapability,
  supportsStructuredOutput,
} = addon;

const all = getAllModels();
const ids = (list) => list.map((m) => m.id);
const providerNames = Object.getOwnPropertyNames(JsProvider);
const prefixOf = (m) => m.id.slice(0, m.id.indexOf('/'));

// Providers that need no key variable, so they are available in any environment.
const KEYLESS = ['Vllm', 'Ollama', 'GPT4All', 'LMStudio', 'Llamafile', 'Xinference', 'LocalAI', 'Jan', 'Petals', 'Tgi', 'Local', 'Custom'];

test('JsProvider and JsModelStatus: each member is its own name, read-only and hidden', () => {
  assert.strictEqual(providerNames.length, 124);
  for (const name of providerNames) assert.strictEqual(JsProvider[name], name);
  assert.deepStrictEqual(providerNames.slice(0, 3), ['Anthropic', 'OpenAI', 'Google']);
  assert.deepStrictEqual(providerNames.slice(-4), ['Runware', 'AI71', 'Local', 'Custom']);
  for (const odd of ['WatsonX', 'Xai', 'DId', 'PLaMo', 'Tgi', 'Vllm']) assert.strictEqual(JsProvider[odd], odd);
  assert.deepStrictEqual(Object.getOwnPropertyNames(JsModelStatus), ['Current', 'Legacy', 'Deprecated']);
  assert.strictEqual(JsModelStatus.Deprecated, 'Deprecated');

  for (const e of [JsProvider, JsModelStatus]) {
    assert.deepStrictEqual(Object.keys(e), []);
    const first = Object.getOwnPropertyNames(e)[0];
    const d = Object.getOwnPropertyDescriptor(e, first);
    assert.deepStrictEqual([d.writable, d.enumerable, d.configurable], [false, false, false]);
  }
  assert.throws(() => {
    JsProvider.OpenAI = 'x';
  }, TypeError);
  assert.strictEqual(JsProvider.OpenAI, 'OpenAI');
});

test('getAllModels: a fresh array of fresh JsModelInfo instances, every full id finding its own entry', () => {
  assert.ok(all.length > 1000);
  const again = getAllModels();
  assert.notStrictEqual(again, all);
  assert.notStrictEqual(again[0], all[0]);
  assert.deepStrictEqual(ids(again), ids(all));
  assert.strictEqual(new Set(ids(all)).size, all.length);

  const statuses = new Set(Object.getOwnPropertyNames(JsModelStatus));
  const providers = new Set(providerNames);
  for (const m of all) {
    assert.ok(m instanceof JsModelInfo);
    assert.ok(statuses.has(m.status), m.id);
    assert.ok(providers.has(m.provider), m.id);
    assert.ok(m.id.includes('/'), m.id);
    // A later row offering this text as its raw id (an aggregator's "x/provider/model") must not win.
    assert.strictEqual(getModelInfo(m.id)?.id, m.id);
  }
});

test('getModelInfo and supportsStructuredOutput: full ids, raw ids, unknown names, argument kinds', () => {
  const gpt = getModelInfo('openai/gpt-4o');
  assert.ok(gpt instanceof JsModelInfo);
  assert.strictEqual(gpt.id, 'openai/gpt-4o');
  assert.strictEqual(gpt.provider, 'OpenAI');
  assert.notStrictEqual(getModelInfo('openai/gpt-4o'), gpt);
  // The raw id belongs to the provider whose family the name is.
  assert.strictEqual(getModelInfo('gpt-4o')?.provider, 'OpenAI');

  // Every raw id answers some entry with that raw id (or that id, for the full-id texts it equals).
  for (const m of all) {
    const found = getModelInfo(m.rawId());
    assert.ok(found, m.id);
    assert.ok(found.rawId() === m.rawId() || found.id === m.rawId(), m.id);
  }

  for (const name of ['no-such/model', 'OPENAI/GPT-4O', '', 'openai/']) {
    assert.strictEqual(getModelInfo(name), null, name);
    assert.strictEqual(supportsStructuredOutput(name), false, name);
  }
  for (const m of all) assert.strictEqual(supportsStructuredOutput(m.id), m.capabilities.structuredOutput, m.id);

  for (const f of [getModelInfo, supportsStructuredOutput]) {
    assert.throws(() => f(), failure('StringExpected', 'Failed to convert JavaScript value `Undefined` into type `String`'));
    assert.throws(() => f(42), failure('StringExpected', 'Failed to convert JavaScript value `42` into type `String`'));
  }
  assert.strictEqual(getModelInfo('openai/gpt-4o', 'surplus', 1).id, 'openai/gpt-4o');
});

test('listProviders: each provider with entries once, in byte order of the id prefix', () => {
  const listed = listProviders();
  assert.deepStrictEqual([...listed].sort(), [...new Set(all.map((m) => m.provider))].sort());
  const prefixes = listed.map((p) => {
    const own = getModelsByProvider(p);
    const prefix = prefixOf(own[0]);
    for (const m of own) assert.strictEqual(prefixOf(m), prefix, m.id);
    return prefix;
  });
  const bytes = (s) => Buffer.from(s, 'utf8');
  for (let i = 1; i < prefixes.length; i++)
    assert.ok(Buffer.compare(bytes(prefixes[i - 1]), bytes(prefixes[i])) < 0, `${prefixes[i - 1]} before ${prefixes[i]}`);
});

test('filtering functions return the matching entries in catalog order', () => {
  const cases = [
    ['getCurrentModels()', getCurrentModels(), (m) => m.status === 'Current'],
    ['getClassifierModels()', getClassifierModels(), (m) => m.canClassify],
    ['getModelsWithCapability()', getModelsWithCapability(), () => true],
    ['getModelsWithCapability(false)', getModelsWithCapability(false), (m) => !m.capabilities.vision],
    ['getModelsWithCapability(undefined, true, true)', getModelsWithCapability(undefined, true, true),
      (m) => m.capabilities.tools && m.capabilities.thinking],
    ['getModelsWithCapability(null, null, true)', getModelsWithCapability(null, null, true), (m) => m.capabilities.thinking],
    ['getModelsWithCapability(true, false, null)', getModelsWithCapability(true, false, null),
      (m) => m.capabilities.vision && !m.capabilities.tools],
    ['getModelsByProvider("OpenAI")', getModelsByProvider('OpenAI'), (m) => m.provider === 'OpenAI'],
    ['getModelsByProvider("Custom")', getModelsByProvider('Custom'), (m) => m.provider === 'Custom'],
  ];
  for (const [what, got, keep] of cases) {
    assert.ok(got.every((m) => m instanceof JsModelInfo), what);
    assert.deepStrictEqual(ids(got), ids(all.filter(keep)), what);
  }
  assert.ok(getModelsByProvider('OpenAI').length > 0);
  assert.ok(getCurrentModels().length < all.length);
  assert.ok(getClassifierModels().length > 0);
});

test('argument failures of the filtering functions', () => {
  const mismatch = (v) => `value \`${v}\` does not match any variant of enum \`JsProvider\``;
  assert.throws(() => getModelsByProvider('openai'), failure('InvalidArg', mismatch('openai')));
  assert.throws(() => getModelsByProvider('OpenAI '), failure('InvalidArg', mismatch('OpenAI ')));
  assert.throws(() => getModelsByProvider(''), failure('InvalidArg', mismatch('')));
  const conversion = (given) =>
    'Failed to convert napi value into enum `JsProvider`. StringExpected, ' +
    `Failed to convert JavaScript value \`${given}\` into type \`String\``;
  assert.throws(() => getModelsByProvider(5), failure('StringExpected', conversion('5')));
  assert.throws(() => getModelsByProvider(), failure('StringExpected', conversion('Undefined')));
  assert.throws(() => getModelsWithCapability('yes'), failure('BooleanExpected', 'Failed to convert napi value String into type `bool`'));
  assert.throws(() => getModelsWithCapability(null, null, 1), failure('BooleanExpected', 'Failed to convert napi value Number into type `bool`'));
});

test('getRegistryStats: four plain counts that agree with the lists', () => {
  const stats = getRegistryStats();
  assert.deepStrictEqual(Object.keys(stats), ['totalModels', 'currentModels', 'providers', 'availableModels']);
  const d = Object.getOwnPropertyDescriptor(stats, 'providers');
  assert.deepStrictEqual([d.writable, d.enumerable, d.configurable], [true, true, true]);
  assert.deepStrictEqual(stats, {
    totalModels: all.length,
    currentModels: getCurrentModels().length,
    providers: listProviders().length,
    availableModels: getAvailableModels().length,
  });
  assert.notStrictEqual(getRegistryStats(), stats);
});

// The cheapest entry as the catalog defines it, recounted from the lists.
function expectedCheapest(minContext, vision, tools) {
  const available = new Set(ids(getAvailableModels()));
  let best = null;
  for (const m of all) {
    const c = m.capabilities;
    if (m.status !== 'Current' || !available.has(m.id)) continue;
    if (minContext != null && c.maxContext < minContext) continue;
    if ((vision && !c.vision) || (tools && !c.tools)) continue;
    const sum = m.pricing.inputPer1M + m.pricing.outputPer1M;
    if (best === null || sum < best.sum) best = { id: m.id, sum };
  }
  return best && best.id;
}

test('getCheapestModel: the cheapest current, available entry meeting the needs', () => {
  for (const args of [[undefined, false, false], [null, true, false], [100000, false, true], [1000000, true, true], [0, false, false]]) {
    const got = getCheapestModel(...args);
    assert.strictEqual(got && got.id, expectedCheapest(...args), JSON.stringify(args));
    if (got) {
      assert.ok(got.pricing.inputPer1M >= 0 && got.pricing.outputPer1M >= 0, got.id);
      assert.ok(got instanceof JsModelInfo);
    }
  }
  assert.strictEqual(getCheapestModel(4294967295, false, false), null);
  assert.ok(all.every((m) => m.pricing.inputPer1M >= 0 && m.pricing.outputPer1M >= 0));

  assert.throws(() => getCheapestModel(), failure('BooleanExpected', 'Failed to convert napi value Undefined into type `bool`'));
  assert.throws(() => getCheapestModel(undefined, false), failure('BooleanExpected', 'Failed to convert napi value Undefined into type `bool`'));
  assert.throws(() => getCheapestModel('8000', false, false), failure('NumberExpected', 'Failed to convert napi value String into type `u32`'));
  assert.throws(() => getCheapestModel(null, 'yes', false), failure('BooleanExpected', 'Failed to convert napi value String into type `bool`'));
});

test('availability follows the environment at every call', () => {
  // A child with a controlled environment: no key variables at first, then some set from inside.
  const script = `
    const a = require(${JSON.stringify(path.join(__dirname, '../..'))});
    const snap = () => ({
      available: [...new Set(a.getAvailableModels().map((m) => m.provider))].sort(),
      count: a.getAvailableModels().length,
      stats: a.getRegistryStats().availableModels,
      cheapest: a.getCheapestModel(undefined, false, false)?.provider ?? null,
    });
    const out = { bare: snap() };
    process.env.OPENAI_API_KEY = '';
    out.openai = snap();
    process.env.AWS_PROFILE = 'test';
    out.bedrock = snap();
    delete process.env.OPENAI_API_KEY;
    delete process.env.AWS_PROFILE;
    out.again = snap();
    out.openaiCount = a.getModelsByProvider('OpenAI').length;
    out.bedrockCount = a.getModelsByProvider('Bedrock').length;
    console.log(JSON.stringify(out));
  `;
  const env = { PATH: process.env.PATH, HOME: process.env.HOME || '/tmp' };
  // The addon under test, and the sanitizer runtime a leak check loads before it.
  for (const name of ['OMBRIX_ADDON_PATH', 'LD_PRELOAD', 'ASAN_OPTIONS', 'LSAN_OPTIONS', 'UBSAN_OPTIONS']) {
    if (process.env[name]) env[name] = process.env[name];
  }
  const run = spawnSync(process.execPath, ['-e', script], { env, encoding: 'utf8' });
  assert.strictEqual(run.status, 0, run.stderr);
  const out = JSON.parse(run.stdout);

  assert.ok(out.bare.available.every((p) => KEYLESS.includes(p)), out.bare.available.join());
  assert.ok(out.bare.cheapest === null || KEYLESS.includes(out.bare.cheapest));
  assert.strictEqual(out.bare.stats, out.bare.count);
  assert.ok(out.openaiCount > 0 && out.bedrockCount > 0);
  // An empty value counts as set.
  assert.strictEqual(out.openai.count, out.bare.count + out.openaiCount);
  assert.ok(out.openai.available.includes('OpenAI'));
  assert.strictEqual(out.bedrock.count, out.openai.count + out.bedrockCount);
  assert.strictEqual(out.bedrock.stats, out.bedrock.count);
  assert.deepStrictEqual(out.again, out.bare);
});

test('JsModelInfo: no constructor, getters and methods on the prototype, receiver checked', () => {
  assert.throws(() => new JsModelInfo(), failure(undefined, 'Class contains no `constructor`, can not new it!'));
  const proto = JsModelInfo.prototype;
  assert.deepStrictEqual(Object.getOwnPropertyNames(proto), [
    'constructor', 'id', 'name', 'alias', 'description', 'status', 'provider', 'pricing', 'capabilities',
    'benchmarks', 'canClassify', 'estimateCost', 'qualityPerDollar', 'qualityScore', 'rawId',
  ]);
  for (const key of ['id', 'name', 'alias', 'description', 'status', 'provider', 'pricing', 'capabilities', 'benchmarks', 'canClassify']) {
    const d = Object.getOwnPropertyDescriptor(proto, key);
    assert.strictEqual(typeof d.get, 'function', key);
    assert.strictEqual(d.set, undefined, key);
    assert.deepStrictEqual([d.enumerable, d.configurable], [true, true], key);
  }
  for (const key of ['estimateCost', 'qualityPerDollar', 'qualityScore', 'rawId']) {
    const d = Object.getOwnPropertyDescriptor(proto, key);
    assert.deepStrictEqual([typeof d.value, d.enumerable, d.configurable], ['function', true, true], key);
  }

  const m = getModelInfo('openai/gpt-4o');
  assert.deepStrictEqual(Object.getOwnPropertyNames(m), []);
  assert.strictEqual(Reflect.set(m, 'id', 'other/model'), false);
  assert.strictEqual(m.id, 'openai/gpt-4o');

  const unwrap = failure('InvalidArg', 'Failed to unwrap exclusive reference of `JsModelInfo` type from napi value');
  const idGetter = Object.getOwnPropertyDescriptor(proto, 'id').get;
  assert.throws(() => idGetter.call({}), unwrap);
  assert.throws(() => idGetter.call(proto), unwrap);
  assert.throws(() => proto.rawId.call(Object.create(proto)), unwrap);
  assert.throws(() => proto.estimateCost.call(addon.JsMessage.user('x'), 1, 1), unwrap);
});

test('JsModelInfo: fields as plain objects, built afresh on every read', () => {
  const BENCH_ORDER = ['mmlu', 'humaneval', 'math', 'gpqa', 'sweBench', 'ifeval', 'mmmu', 'mgsm', 'ttftMs', 'tokensPerSec'];
  const CAPS = ['maxContext', 'maxOutput', 'vision', 'tools', 'streaming', 'jsonMode', 'structuredOutput', 'thinking', 'caching'];
  let cached = 0, uncached = 0, scored = 0, unscored = 0;
  for (const m of all) {
    for (const key of ['id', 'name', 'description', 'status', 'provider']) assert.strictEqual(typeof m[key], 'string');
    assert.ok(m.alias === null || typeof m.alias === 'string', m.id);
    assert.strictEqual(typeof m.canClassify, 'boolean');
    assert.strictEqual(m.rawId(), m.id.slice(m.id.indexOf('/') + 1));

    const p = m.pricing;
    const keys = Object.keys(p);
    assert.deepStrictEqual(keys.slice(0, 2), ['inputPer1M', 'outputPer1M'], m.id);
    if ('cachedInputPer1M' in p) {
      assert.deepStrictEqual(keys, ['inputPer1M', 'outputPer1M', 'cachedInputPer1M']);
      assert.strictEqual(typeof p.cachedInputPer1M, 'number');
      cached++;
    } else {
      assert.strictEqual(keys.length, 2);
      uncached++;
    }

    const c = m.capabilities;
    assert.deepStrictEqual(Object.keys(c), CAPS, m.id);
    assert.ok(Number.isInteger(c.maxContext) && c.maxContext >= 0 && c.maxContext <= 0xffffffff);
    for (const flag of CAPS.slice(2)) assert.strictEqual(typeof c[flag], 'boolean');

    const b = m.benchmarks;
    const bk = Object.keys(b);
    assert.deepStrictEqual(bk, BENCH_ORDER.filter((k) => bk.includes(k)), m.id);
    for (const k of bk.filter((k) => k !== 'ttftMs' && k !== 'tokensPerSec')) assert.strictEqual(Math.fround(b[k]), b[k], `${m.id} ${k}`);
    for (const k of bk.filter((k) => k === 'ttftMs' || k === 'tokensPerSec')) assert.ok(Number.isInteger(b[k]));
    if (bk.length) scored++;
    else unscored++;
  }
  assert.ok(cached && uncached && scored && unscored, 'the catalog has entries of each kind');

  const m = getModelInfo('openai/gpt-4o');
  const first = m.pricing;
  assert.notStrictEqual(m.pricing, first);
  first.inputPer1M = -1;
  assert.notStrictEqual(m.pricing.inputPer1M, -1);
  assert.notStrictEqual(m.capabilities, m.capabilities);
  assert.notStrictEqual(m.benchmarks, m.benchmarks);
  const deep = all.find((x) => x.id.split('/').length > 2);
  if (deep) assert.strictEqual(deep.rawId(), deep.id.split('/').slice(1).join('/'));
});

// The weighted benchmark mean in 32-bit arithmetic, step by step.
function expectedQuality(b) {
  const weights = [['mmlu', 1.5], ['humaneval', 2], ['math', 1.5], ['gpqa', 1], ['sweBench', 2.5], ['ifeval', 1], ['mmmu', 1.5], ['mgsm', 1]];
  const f = Math.fround;
  let sum = 0, total = 0;
  for (const [key, w] of weights) {
    if (!(key in b)) continue;
    sum = f(sum + f(w * b[key]));
    total = f(total + w);
  }
  return total > 0 ? f(sum / total) : 0;
}

test('JsModelInfo: estimateCost, qualityScore and qualityPerDollar', () => {
  for (const m of all) {
    const { inputPer1M: input, outputPer1M: output } = m.pricing;
    assert.strictEqual(m.estimateCost(1000000, 0), input, m.id);
    assert.strictEqual(m.estimateCost(0, 1000000), output, m.id);
    assert.strictEqual(m.estimateCost(0, 0), 0);
    assert.strictEqual(m.estimateCost(1000, 500), (1000 / 1000000) * input + (500 / 1000000) * output, m.id);
    assert.strictEqual(m.estimateCost(4294967295, 4294967295, 'surplus'), (4294967295 / 1000000) * input + (4294967295 / 1000000) * output);

    const q = m.qualityScore();
    assert.strictEqual(q, expectedQuality(m.benchmarks), m.id);
    const mean = (input + output) * 0.5;
    assert.strictEqual(m.qualityPerDollar(), mean > 0 && q > 0 ? q / mean : 0, m.id);
    if (Object.keys(m.benchmarks).length === 0) assert.deepStrictEqual([q, m.qualityPerDollar()], [0, 0]);
    if (input === 0 && output === 0) assert.strictEqual(m.qualityPerDollar(), 0, m.id);
  }
  assert.ok(all.some((m) => m.qualityScore() > 0));

  const m = getModelInfo('openai/gpt-4o');
  assert.throws(() => m.estimateCost(1000), failure('NumberExpected', 'Failed to convert napi value Undefined into type `u32`'));
  assert.throws(() => m.estimateCost('1000', 1), failure('NumberExpected', 'Failed to convert napi value String into type `u32`'));
  assert.throws(() => m.estimateCost(), failure('NumberExpected', 'Failed to convert napi value Undefined into type `u32`'));
});
