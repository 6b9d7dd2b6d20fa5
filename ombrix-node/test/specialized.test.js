'use strict';
// Ranking, reranking, moderation and classification: the classes and the client's calls, against a
// client without such providers and against test providers that record the core requests.
const test = require('node:test');
const assert = require('node:assert');
const { addon, hooks, failure } = require('./support');

const {
  JsOmbrixClient, JsRetryConfig, JsRankingRequest, JsRerankingRequest, JsRankedDocument, JsRerankedResult,
  JsModerationRequest, JsClassificationRequest,
} = addon;

const NOT_A_STRING = /^Failed to convert JavaScript value `.*` into type `String`$/;
const notConfigured = (kind, name) => `[PROVIDER_NOT_FOUND] ${kind} provider '${name}' not configured. Available providers: []`;
const badModel = (model) => `[INVALID_REQUEST] Model must be in 'provider/model' format (e.g., 'openai/gpt-4o'), got: ${model}`;

test('ranking and reranking requests: copied lists, optional counts, builders', () => {
  for (const [Class, top, withTop] of [[JsRankingRequest, 'topK', 'withTopK'], [JsRerankingRequest, 'topN', 'withTopN']]) {
    const req = new Class('cohere/rerank-3', 'cats', ['a', 'b']);
    assert.strictEqual(req[top], null);
    const five = req[withTop](5);
    assert.deepStrictEqual([five[top], five.model, five.query, five.documents, req[top]], [5, 'cohere/rerank-3', 'cats', ['a', 'b'], null]);
    assert.strictEqual(req[withTop](0)[top], 0);
    assert.strictEqual(five[withTop](7)[top], 7);
    assert.throws(() => req[withTop](null), failure('NumberExpected', /into type `u32`/));
    five[top] = undefined;
    assert.strictEqual(five[top], null);
    const docs = req.documents;
    docs.push('c');
    assert.deepStrictEqual(req.documents, ['a', 'b']);
    assert.throws(() => { req.documents = ['x', 1]; }, failure('StringExpected', NOT_A_STRING));
    assert.deepStrictEqual(req.documents, ['a', 'b']);
    assert.throws(() => new Class('m', 'q', 'not a list'), failure('InvalidArg', 'Given napi value is not an array'));
  }
  const doc = new JsRankedDocument(3, 'text', 0.5);
  assert.deepStrictEqual([doc.index, doc.document, doc.score], [3, 'text', 0.5]);
  doc.score = 0.25;
  assert.strictEqual(doc.score, 0.25);
  assert.throws(() => new JsRankedDocument('3', 'text', 0.5), failure('NumberExpected', /into type `u32`/));
  const result = new JsRerankedResult(1, 'x', 0.9);
  assert.deepStrictEqual([result.index, result.document, result.relevanceScore], [1, 'x', 0.9]);
  assert.throws(() => { result.relevanceScore = 'high'; }, failure('NumberExpected', /into type `f64`/));
});

test('moderation and classification requests', () => {
  const moderation = new JsModerationRequest('openai/omni-moderation-latest', 'some text');
  assert.deepStrictEqual([moderation.model, moderation.text], ['openai/omni-moderation-latest', 'some text']);
  assert.throws(() => { moderation.text = undefined; }, failure('StringExpected', NOT_A_STRING));
  assert.throws(() => new JsModerationRequest('m'), failure('StringExpected', NOT_A_STRING));
  const classification = new JsClassificationRequest('m/x', 't', ['pos', 'neg']);
  const labels = classification.labels;
  labels.pop();
  assert.deepStrictEqual(classification.labels, ['pos', 'neg']);
  assert.throws(() => { classification.labels = ['ok', 3]; }, failure('StringExpected', NOT_A_STRING));
  assert.deepStrictEqual(classification.labels, ['pos', 'neg']);
  const getter = Object.getOwnPropertyDescriptor(JsClassificationRequest.prototype, 'labels').get;
  assert.throws(() => getter.call(moderation), failure('InvalidArg', 'Failed to unwrap exclusive reference of `JsClassificationRequest` type from napi value'));
});

test('calls without providers reject with the resolve step or the name alone', async () => {
  const client = new JsOmbrixClient({ providers: { openai: { apiKey: 'k' } } }, JsRetryConfig.none());
  const cases = [
    [client.rankDocuments(new JsRankingRequest('alibaba/qwen3-rerank', 'q', [])), notConfigured('Ranking', 'alibaba')],
    [client.rankDocuments(new JsRankingRequest('qwen3-rerank', 'q', [])), badModel('qwen3-rerank')],
    [client.rankDocumentsWithProvider('cohere', new JsRankingRequest('no-slash', 'q', [])), '[PROVIDER_NOT_FOUND] cohere'],
    [client.rerankResults(new JsRerankingRequest('cohere/command-r', 'q', ['d'])), notConfigured('Ranking', 'cohere')],
    [client.moderateText(new JsModerationRequest('openai/omni-moderation-latest', 't')), notConfigured('Moderation', 'openai')],
    [client.moderateText(new JsModerationRequest('omni-moderation-latest', 't')), badModel('omni-moderation-latest')],
    [client.moderateTextWithProvider('openai', new JsModerationRequest('x', 't')), '[PROVIDER_NOT_FOUND] openai'],
    [client.classifyText(new JsClassificationRequest('openai/gpt-4o', 't', [])), notConfigured('Classification', 'openai')],
    [client.classifyTextWithProvider('OpenAI', new JsClassificationRequest('x', 't', ['a'])), '[PROVIDER_NOT_FOUND] OpenAI'],
  ];
  for (const [promise, message] of cases) await assert.rejects(promise, failure('GenericFailure', message));
  assert.throws(() => client.rerankResults(new JsRankingRequest('a/b', 'q', [])),
    failure('InvalidArg', 'Failed to recover `JsRerankingRequest` type from napi value'));
  assert.throws(() => client.classifyTextWithProvider(1, new JsClassificationRequest('a/b', 't', [])),
    failure('StringExpected', NOT_A_STRING));
});

test('ranking calls: the count and document flag sent, entries converted in the provider order', async () => {
  const client = hooks.mediaClient('cohere', {
    ranking: [{ index: 2, document: 'third', score: 0.1 }, { index: 4294967296 + 7, score: 0.5 }],
  });
  hooks.mediaRequests();
  const req = new JsRankingRequest('cohere/rerank-3', 'q', ['a', 'b', 'c']);
  const pending = client.rankDocuments(req);
  req.query = 'changed after the call';
  const ranked = await pending;
  assert.deepStrictEqual(Object.keys(ranked), ['results']);
  assert.ok(ranked.results.every((r) => r instanceof JsRankedDocument));
  assert.deepStrictEqual(ranked.results.map((r) => [r.index, r.document, r.score]), [[2, 'third', 0.10000000149011612], [7, '', 0.5]]);
  await client.rankDocumentsWithProvider('cohere', req.withTopK(3));
  const reranked = await client.rerankResults(new JsRerankingRequest('cohere/rerank-3', 'q', []).withTopN(3));
  assert.ok(reranked.results[0] instanceof JsRerankedResult);
  assert.strictEqual(reranked.results[0].relevanceScore, 0.10000000149011612);
  const empty = await hooks.mediaClient('cohere', { ranking: [] }).rankDocuments(req);
  assert.deepStrictEqual(empty, { results: [] });
  const base = { kind: 'ranking', maxChunksPerDoc: null, returnDocuments: true };
  assert.deepStrictEqual(hooks.mediaRequests(), [
    { ...base, model: 'rerank-3', query: 'q', documents: ['a', 'b', 'c'], topK: null },
    { ...base, model: 'cohere/rerank-3', query: 'changed after the call', documents: ['a', 'b', 'c'], topK: 3 },
    { ...base, model: 'rerank-3', query: 'q', documents: [], topK: 3 },
    { ...base, model: 'rerank-3', query: 'changed after the call', documents: ['a', 'b', 'c'], topK: null },
  ]);
});

test('moderation and classification calls: scores widened, sub-categories 0, results unchanged', async () => {
  const client = hooks.mediaClient('openai', {
    moderation: { flagged: true, scores: { hate: 0.1, harassment: 0.2, selfHarm: 0.3, sexual: 0.4, violence: 0.5 } },
    classification: [{ label: 'neg', confidence: 0.1 }, { label: 'not a label of the request', confidence: 0.9 }],
  });
  hooks.mediaRequests();
  const moderated = await client.moderateText(new JsModerationRequest('openai/omni', 'text'));
  assert.deepStrictEqual(Object.keys(moderated), ['flagged', 'scores']);
  assert.strictEqual(moderated.flagged, true);
  const f32 = (x) => Math.fround(x);
  assert.deepStrictEqual(moderated.scores, {
    hate: f32(0.1), hateThreatening: 0, harassment: f32(0.2), harassmentThreatening: 0, selfHarm: f32(0.3), selfHarmIntent: 0,
    selfHarmInstructions: 0, sexual: f32(0.4), sexualMinors: 0, violence: 0.5, violenceGraphic: 0,
  });
  assert.deepStrictEqual(Object.keys(moderated.scores), ['hate', 'hateThreatening', 'harassment', 'harassmentThreatening', 'selfHarm',
    'selfHarmIntent', 'selfHarmInstructions', 'sexual', 'sexualMinors', 'violence', 'violenceGraphic']);
  await client.moderateTextWithProvider('openai', new JsModerationRequest('no-slash', ''));

  const classified = await client.classifyText(new JsClassificationRequest('openai/gpt-4o', 'meh', []));
  assert.deepStrictEqual(classified, { results: [{ label: 'neg', confidence: f32(0.1) }, { label: 'not a label of the request', confidence: f32(0.9) }] });
  await client.classifyTextWithProvider('openai', new JsClassificationRequest('gpt-4o', 'meh', ['pos']));
  const none = await hooks.mediaClient('x', {}).classifyText(new JsClassificationRequest('x/y', 't', ['a']));
  assert.deepStrictEqual(none, { results: [] });
  assert.deepStrictEqual(hooks.mediaRequests(), [
    { kind: 'moderation', model: 'omni', input: 'text', inputs: false },
    { kind: 'moderation', model: 'no-slash', input: '', inputs: false },
    { kind: 'classification', model: 'gpt-4o', input: 'meh', labels: [], examples: false, multiLabel: null },
    { kind: 'classification', model: 'gpt-4o', input: 'meh', labels: ['pos'], examples: false, multiLabel: null },
    { kind: 'classification', model: 'y', input: 't', labels: ['a'], examples: false, multiLabel: null },
  ]);
});
