'use strict';
// Realtime sessions: the voice-activity class, reading and writing session configurations, the
// provider, and whole sessions against a loopback WebSocket fake over TLS (connect, configure,
// send text and audio, commit, close by the server or by collection).
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const v8 = require('node:v8');
const vm = require('node:vm');
const { execFile } = require('node:child_process');
const { addon, failure } = require('./support');
const { WebSocketFake } = require('./support/websocket-fake');
const { testCertificates } = require('./support/fake-server');

const { JsVadConfig, JsRealtimeProvider, JsRealtimeSession } = addon;

const KEY = 'sk-realtime-secret-7f3a';
const BASE = { modalities: ['text', 'audio'], voice: 'alloy', inputAudioFormat: 'pcm16', outputAudioFormat: 'pcm16' };

// The session's host and trust are read from the environment when a session is opened; nothing
// else in this process reads the environment meanwhile.
process.env.NODE_EXTRA_CA_CERTS = testCertificates().caPath;
process.env.NO_PROXY = '*';
// Never the public service: every test that connects points this at a loopback fake first.
process.env.OMBRIX_OPENAI_REALTIME_BASE_URL = 'wss://127.0.0.1:1';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function withFake(t, options) {
  const fake = new WebSocketFake(options);
  process.env.OMBRIX_OPENAI_REALTIME_BASE_URL = await fake.start();
  t.after(() => fake.stop());
  return fake;
}

// Retries `attempt` until it rejects (the forwarding task sees the close shortly after the socket
// ends); resolves to the rejection.
async function firstRejection(attempt) {
  for (let i = 0; i < 500; i += 1) {
    try {
      await attempt();
    } catch (err) {
      return err;
    }
    await sleep(10);
  }
  throw new Error('the send never failed');
}

test('JsVadConfig: defaults, statics, setters', () => {
  for (const vad of [new JsVadConfig(), JsVadConfig.default(), new JsVadConfig(undefined, null)]) {
    assert.deepStrictEqual([vad.silenceDurationMs, vad.threshold], [500, null]);
  }
  const vad = new JsVadConfig(null, 0.5);
  assert.deepStrictEqual([vad.silenceDurationMs, vad.threshold], [500, 0.5]);
  vad.silenceDurationMs = 800;
  vad.threshold = 0.3; // held as a 64-bit float until a session keeps it
  assert.deepStrictEqual([vad.silenceDurationMs, vad.threshold], [800, 0.3]);
  assert.throws(() => { vad.silenceDurationMs = null; }, failure('NumberExpected', /into type `u32`/));
  assert.throws(() => new JsVadConfig('500'), failure('NumberExpected', /into type `u32`/));
  vad.threshold = undefined;
  assert.deepStrictEqual([vad.silenceDurationMs, vad.threshold], [800, null]);
  const d = Object.getOwnPropertyDescriptor(JsVadConfig, 'default');
  assert.deepStrictEqual([d.writable, d.enumerable, d.configurable], [false, false, false]);
});

test('JsRealtimeProvider: model default, read-only model, no key getter, no session constructor', () => {
  assert.strictEqual(new JsRealtimeProvider(KEY).model, 'gpt-4o-realtime-preview');
  assert.strictEqual(new JsRealtimeProvider(KEY, null).model, 'gpt-4o-realtime-preview');
  assert.strictEqual(new JsRealtimeProvider(KEY, '').model, '');
  const provider = new JsRealtimeProvider(KEY, 'gpt-realtime');
  assert.strictEqual(Object.getOwnPropertyDescriptor(JsRealtimeProvider.prototype, 'model').set, undefined);
  assert.deepStrictEqual(Object.getOwnPropertyNames(JsRealtimeProvider.prototype), ['constructor', 'createSession', 'model']);
  assert.ok(!JSON.stringify(Object.getOwnPropertyNames(JsRealtimeProvider.prototype)).includes('apiKey'));
  assert.strictEqual(provider.model, 'gpt-realtime');
  assert.throws(() => new JsRealtimeProvider(), failure('StringExpected', /into type `String`/));
  assert.throws(() => new JsRealtimeSession(), failure(undefined, 'Class contains no `constructor`, can not new it!'));
  assert.deepStrictEqual(Object.getOwnPropertyNames(JsRealtimeSession.prototype),
    ['constructor', 'commitAudio', 'getConfig', 'sendAudio', 'sendText', 'updateConfig']);
});

test('fromEnv reads OPENAI_API_KEY, an empty value included', async () => {
  const script = `const a = require(${JSON.stringify(path.join(__dirname, '../..'))});
    try { console.log(JSON.stringify({ model: a.JsRealtimeProvider.fromEnv().model })); }
    catch (e) { console.log(JSON.stringify({ code: e.code, message: e.message })); }`;
  const run = (extra) => new Promise((resolve, reject) => {
    execFile(process.execPath, ['-e', script], { env: { PATH: process.env.PATH, ...extra } },
      (err, stdout, stderr) => (err ? reject(new Error(stderr)) : resolve(JSON.parse(stdout))));
  });
  assert.deepStrictEqual(await run({}), { code: 'GenericFailure', message: 'OPENAI_API_KEY environment variable not set' });
  assert.deepStrictEqual(await run({ OPENAI_API_KEY: '' }), { model: 'gpt-4o-realtime-preview' });
});

test('a configuration that cannot be read is thrown before any promise exists', () => {
  const provider = new JsRealtimeProvider(KEY);
  const cases = [
    [{ ...BASE, voice: undefined }, 'InvalidArg', 'Missing field `voice`'],
    [{ inputAudioFormat: 'x', outputAudioFormat: 'y' }, 'InvalidArg', 'Missing field `modalities`'],
    [{ ...BASE, outputAudioFormat: undefined }, 'InvalidArg', 'Missing field `outputAudioFormat`'],
    [{ ...BASE, temperature: null }, 'NumberExpected', /into type `f64` on JsSessionConfig\.temperature$/],
    [{ ...BASE, modalities: ['text', 1] }, 'StringExpected', /on JsSessionConfig\.modalities$/],
    [{ ...BASE, voice: null }, 'StringExpected', /on JsSessionConfig\.voice$/],
    [{ ...BASE, voiceActivityDetection: { threshold: null } }, 'NumberExpected', /on JsSessionConfig\.voiceActivityDetection$/],
    [{ ...BASE, maxResponseOutputTokens: '10' }, 'NumberExpected', /on JsSessionConfig\.maxResponseOutputTokens$/],
    [{ ...BASE, voiceActivityDetection: 5 }, 'ObjectExpected', /not an object on JsSessionConfig\.voiceActivityDetection$/],
    [undefined, 'ObjectExpected', / on JsSessionConfig\.model$/],
    [null, 'ObjectExpected', / on JsSessionConfig\.model$/],
  ];
  for (const [config, code, message] of cases) assert.throws(() => provider.createSession(config), failure(code, message));
});

test('connection failures: the reason, never the key', async (t) => {
  const provider = new JsRealtimeProvider(KEY);
  const reject = async (pattern) => {
    const err = await provider.createSession(BASE).then(() => null, (e) => e);
    assert.ok(err, 'the session opened');
    assert.strictEqual(err.code, 'GenericFailure');
    assert.match(err.message, /^Provider configuration error: WebSocket connection failed: /);
    assert.match(err.message, pattern);
    assert.ok(!err.message.includes(KEY), err.message);
  };

  // A closed port: find one by starting and stopping a server.
  const closed = new WebSocketFake();
  const closedUrl = await closed.start();
  await closed.stop();
  process.env.OMBRIX_OPENAI_REALTIME_BASE_URL = closedUrl;
  await reject(/failed to connect to 127\.0\.0\.1:\d+: Connection refused$/);

  process.env.OMBRIX_OPENAI_REALTIME_BASE_URL = 'https://127.0.0.1:1';
  await reject(/the URL must begin with wss:\/\/$/);
  process.env.OMBRIX_OPENAI_REALTIME_BASE_URL = 'wss://user:pw@127.0.0.1:1';
  await reject(/the URL must not carry user information$/);

  const refusing = await withFake(t, { refuse: 401 });
  await reject(/the server refused the WebSocket upgrade: HTTP 401 Refused$/);
  assert.strictEqual(refusing.upgrades.length, 1);

  const untrusted = await withFake(t);
  const trust = process.env.NODE_EXTRA_CA_CERTS;
  delete process.env.NODE_EXTRA_CA_CERTS;
  try {
    await reject(/TLS handshake failed: certificate verify failed/);
  } finally {
    process.env.NODE_EXTRA_CA_CERTS = trust;
  }
  assert.strictEqual(untrusted.connections.length, 0);
});

test('a session: the connection request, configuration kept aside, events in order, close by the server', async (t) => {
  const fake = await withFake(t);
  const provider = new JsRealtimeProvider(KEY, 'gpt-4o realtime/preview?&');
  const session = await provider.createSession({ ...BASE, model: 'another-model' });
  assert.ok(session instanceof JsRealtimeSession);
  const conn = await fake.nextConnection();

  // The provider's model, percent-encoded; the key in the Authorization header only.
  assert.strictEqual(conn.url, '/v1/realtime?model=gpt-4o%20realtime%2Fpreview%3F%26');
  assert.strictEqual(conn.headers.authorization, `Bearer ${KEY}`);
  assert.ok(!conn.url.includes(KEY));
  assert.strictEqual(conn.headers.host, `127.0.0.1:${new URL(fake.url).port}`);

  // The configuration as given comes back with exactly the properties set.
  const first = await session.getConfig();
  assert.deepStrictEqual(Object.keys(first), ['modalities', 'voice', 'inputAudioFormat', 'outputAudioFormat', 'model']);
  assert.deepStrictEqual(first, { ...BASE, model: 'another-model' });

  const vad = new JsVadConfig(650, 0.3);
  const full = {
    ...BASE, modalities: [], instructions: 'be brief', voiceActivityDetection: vad, maxResponseOutputTokens: 4096,
    toolChoice: 'auto', temperature: 0.7,
  };
  const pending = session.updateConfig(full);
  vad.silenceDurationMs = 1; // read when the call was made
  await pending;
  const second = await session.getConfig();
  assert.deepStrictEqual(Object.keys(second), ['modalities', 'voice', 'inputAudioFormat', 'outputAudioFormat', 'instructions',
    'voiceActivityDetection', 'maxResponseOutputTokens', 'toolChoice', 'temperature']);
  assert.strictEqual(second.temperature, 0.699999988079071);
  assert.deepStrictEqual(second.modalities, []);
  assert.ok(second.voiceActivityDetection instanceof JsVadConfig);
  assert.deepStrictEqual([second.voiceActivityDetection.silenceDurationMs, second.voiceActivityDetection.threshold], [650, 0.30000001192092896]);
  assert.ok(!('tools' in second));
  await session.updateConfig({ ...BASE, voiceActivityDetection: {} });
  const third = await session.getConfig();
  assert.deepStrictEqual([third.voiceActivityDetection.silenceDurationMs, third.voiceActivityDetection.threshold], [500, null]);

  // The service's own messages and pings are read and dropped.
  conn.send('{"type":"session.created"}');
  conn.ping();
  await session.sendText('hello');
  await session.sendText('');
  await session.sendAudio(Buffer.from([0, 1, 2, 250, 251]));
  await session.sendAudio(Buffer.alloc(0));
  await session.commitAudio();
  const messages = await conn.waitForMessages(5);
  const text = (t) => ({ type: 'conversation.item.create', item: { type: 'message', role: 'user', content: [{ type: 'input_text', text: t }] } });
  assert.deepStrictEqual(messages, [
    text('hello'),
    text(''),
    { type: 'input_audio_buffer.append', audio: 'AAEC+vs=' },
    { type: 'input_audio_buffer.append', audio: '' },
    { type: 'input_audio_buffer.commit' },
  ]);
  assert.strictEqual(conn.unmasked, 0);
  assert.throws(() => session.sendAudio([1, 2]), failure('InvalidArg', /into type `Buffer`/));
  assert.throws(() => session.sendText(3), failure('StringExpected', /into type `String`/));
  assert.throws(() => session.updateConfig({ modalities: [] }), failure('InvalidArg', 'Missing field `voice`'));

  // A close by the service ends the session's sends; its configuration stays readable.
  conn.close(1000);
  await conn.closed;
  const err = await firstRejection(() => session.sendText('after close'));
  assert.strictEqual(err.code, 'GenericFailure');
  assert.strictEqual(err.message, 'Invalid request: Failed to send message: channel closed');
  await assert.rejects(session.commitAudio(), failure('GenericFailure', 'Invalid request: Failed to commit audio: channel closed'));
  await assert.rejects(session.sendAudio(Buffer.from('x')), failure('GenericFailure', 'Invalid request: Failed to send audio: channel closed'));
  assert.deepStrictEqual((await session.getConfig()).voice, 'alloy');
  assert.strictEqual(conn.messages.length, 5);
  assert.strictEqual(conn.closeCode, 1000);
});

test('a connection dropped without a close message also ends the sends', async (t) => {
  const fake = await withFake(t);
  const session = await new JsRealtimeProvider(KEY, '').createSession(BASE);
  const conn = await fake.nextConnection();
  assert.strictEqual(conn.url, '/v1/realtime?model=');
  conn.close(1000, { abrupt: true });
  const err = await firstRejection(() => session.sendText('x'));
  assert.strictEqual(err.message, 'Invalid request: Failed to send message: channel closed');
});

test('sessions of one provider are independent; a collected session closes its connection', async (t) => {
  const fake = await withFake(t);
  const provider = new JsRealtimeProvider(KEY);
  let dropped = await provider.createSession(BASE);
  const kept = await provider.createSession(BASE);
  const [first, second] = [await fake.nextConnection(), await fake.nextConnection()];
  await dropped.sendText('queued before the release');
  await first.waitForMessages(1);
  dropped = null;
  v8.setFlagsFromString('--expose-gc');
  const gc = vm.runInNewContext('gc');
  let closed = false;
  first.closed.then(() => { closed = true; });
  for (let i = 0; i < 500 && !closed; i += 1) {
    gc();
    await sleep(10);
  }
  assert.ok(closed, 'the released session kept its connection open');
  assert.strictEqual(first.closeCode, 1000);
  await kept.sendText('still open');
  assert.deepStrictEqual((await second.waitForMessages(1))[0].item.content[0].text, 'still open');
});
