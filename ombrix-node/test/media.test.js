'use strict';
// Image, video, transcription and speech: the request and result classes, their enums, and the
// client's calls, both against a client without such providers (every call rejects) and against
// a client whose test providers answer described values and record the core requests.
const test = require('node:test');
const assert = require('node:assert');
const { addon, hooks, failure } = require('./support');

const {
  JsOmbrixClient, JsImageGenerationRequest, JsGeneratedImage, JsImageSize, JsImageStyle, JsImageFormat,
  JsImageQuality, JsVideoGenerationRequest, JsVideoGenerationOptions, JsVideoGenerationResponse, JsVideoModel,
  JsTranscriptionRequest, JsTranscribeOptions, JsTranscriptionConfig, JsAudioLanguage, JsDeepgramVersion,
  JsLatencyMode, JsSynthesisRequest, JsRetryConfig,
} = addon;

const NOT_A_STRING = /^Failed to convert JavaScript value `.*` into type `String`$/;
const NOT_A_NUMBER = /^Failed to convert napi value \w+ into type `u32`$/;
const notConfigured = (kind, name) => `[PROVIDER_NOT_FOUND] ${kind} provider '${name}' not configured. Available providers: []`;
const badModel = (model) => `[INVALID_REQUEST] Model must be in 'provider/model' format (e.g., 'openai/gpt-4o'), got: ${model}`;

// A client with a chat provider only: the media maps are empty.
const plainClient = () => new JsOmbrixClient({ providers: { openai: { apiKey: 'k' } } }, JsRetryConfig.none());

test('image request: fields, builders that copy, enum and range refusals', () => {
  const req = new JsImageGenerationRequest('openai/dall-e-3', 'a cat');
  assert.deepStrictEqual([req.model, req.prompt], ['openai/dall-e-3', 'a cat']);
  for (const k of ['n', 'size', 'quality', 'style', 'responseFormat', 'negativePrompt', 'seed']) assert.strictEqual(req[k], null, k);

  const tall = req.withSize(JsImageSize.Portrait1024x1792);
  assert.strictEqual(tall.size, 3);
  assert.strictEqual(req.size, null);
  const chained = req.withN(2).withQuality(JsImageQuality.Hd).withStyle(JsImageStyle.Vivid).withFormat(JsImageFormat.B64Json)
    .withSeed(-42).withNegativePrompt('dogs').withNegativePrompt('no dogs');
  assert.deepStrictEqual([chained.n, chained.quality, chained.style, chained.responseFormat, chained.seed, chained.negativePrompt],
    [2, 1, 1, 1, -42, 'no dogs']);

  assert.strictEqual(req.withN(0).n, 0);
  assert.strictEqual(req.withN(255).n, 255);
  assert.strictEqual(req.withN(2.7).n, 2);
  assert.strictEqual(req.withSize(2.9).size, 2);
  assert.throws(() => req.withN(256), failure('InvalidArg', /256.*u8/));
  assert.throws(() => req.withN(-1), failure('InvalidArg', /4294967295.*u8/));
  assert.throws(() => req.withN('2'), failure('NumberExpected', NOT_A_NUMBER));
  assert.throws(() => req.withStyle(2), failure('InvalidArg', 'value `2` does not match any variant of enum `JsImageStyle`'));
  assert.throws(() => req.withSize(5), failure('InvalidArg', 'value `5` does not match any variant of enum `JsImageSize`'));
  assert.throws(() => req.withSize(), failure('NumberExpected', /^Failed to convert napi value into enum `JsImageSize`/));
  assert.throws(() => req.withNegativePrompt(null), failure('StringExpected', NOT_A_STRING));

  req.size = JsImageSize.Square512;
  assert.throws(() => { req.quality = 7; }, failure('InvalidArg', /JsImageQuality/));
  assert.throws(() => { req.model = 5; }, failure('StringExpected', NOT_A_STRING));
  assert.deepStrictEqual([req.size, req.quality, req.model], [1, null, 'openai/dall-e-3']);
  req.size = null;
  assert.strictEqual(req.size, null);
  req.seed = 9;
  req.seed = undefined;
  assert.strictEqual(req.seed, null);
  assert.throws(() => new JsImageGenerationRequest('m'), failure('StringExpected', NOT_A_STRING));
});

test('generated image: statics, the size of the base64 text in bytes, withRevisedPrompt', () => {
  assert.strictEqual(new JsGeneratedImage().size, 0);
  assert.deepStrictEqual([new JsGeneratedImage().url, new JsGeneratedImage().b64Json], [null, null]);
  const byUrl = JsGeneratedImage.fromUrl('https://img/1.png');
  assert.deepStrictEqual([byUrl.url, byUrl.b64Json, byUrl.size], ['https://img/1.png', null, 0]);
  assert.strictEqual(JsGeneratedImage.fromB64('QUJD').size, 4);
  assert.strictEqual(JsGeneratedImage.fromB64('é').size, 2);
  const revised = byUrl.withRevisedPrompt('a fluffy cat');
  assert.deepStrictEqual([revised.url, revised.b64Json, revised.revisedPrompt, byUrl.revisedPrompt],
    ['https://img/1.png', null, 'a fluffy cat', null]);
  assert.throws(() => JsGeneratedImage.fromUrl(1), failure('StringExpected', NOT_A_STRING));
});

test('class conventions: fields in declaration order then the other members by name, accessors with setters', () => {
  const own = (cls) => Object.getOwnPropertyNames(cls.prototype).filter((k) => k !== 'constructor');
  assert.deepStrictEqual(own(JsGeneratedImage), ['url', 'b64Json', 'revisedPrompt', 'size', 'withRevisedPrompt']);
  assert.deepStrictEqual(own(JsVideoGenerationRequest),
    ['prompt', 'model', 'duration', 'width', 'height', 'withDuration', 'withHeight', 'withModel', 'withWidth']);
  const field = Object.getOwnPropertyDescriptor(JsGeneratedImage.prototype, 'url');
  assert.deepStrictEqual([typeof field.get, typeof field.set, field.enumerable, field.configurable], ['function', 'function', true, true]);
  const size = Object.getOwnPropertyDescriptor(JsGeneratedImage.prototype, 'size');
  assert.strictEqual(size.set, undefined);
  const fromUrl = Object.getOwnPropertyDescriptor(JsGeneratedImage, 'fromUrl');
  assert.deepStrictEqual([fromUrl.writable, fromUrl.enumerable, fromUrl.configurable], [false, false, false]);
  // A setter on a foreign receiver is refused like a getter.
  assert.throws(() => field.set.call({}, 'x'), failure('InvalidArg', 'Failed to unwrap exclusive reference of `JsGeneratedImage` type from napi value'));
  assert.throws(() => new JsVideoGenerationResponse(), failure(undefined, 'Class contains no `constructor`, can not new it!'));
});

test('enums: values in declaration order, read-only and hidden from Object.keys', () => {
  assert.deepStrictEqual([JsImageSize.Square256, JsImageSize.Landscape1792x1024, JsImageFormat.B64Json, JsImageQuality.Hd], [0, 4, 1, 1]);
  assert.deepStrictEqual([JsVideoModel.Pika10, JsVideoModel.LeonardoUltra], [2, 4]);
  assert.deepStrictEqual([JsAudioLanguage.Japanese, JsDeepgramVersion.V3, JsLatencyMode.HighestQuality], [6, 1, 4]);
  assert.deepStrictEqual(Object.keys(JsAudioLanguage), []);
  assert.strictEqual(Reflect.set(JsVideoModel, 'Kling20', 7), false);
});

test('video classes: optional fields read null, builders copy, byte lists as arrays', () => {
  const req = new JsVideoGenerationRequest('a sunrise');
  assert.deepStrictEqual([req.prompt, req.model, req.duration, req.width, req.height], ['a sunrise', null, null, null, null]);
  const wide = req.withWidth(640).withModel('runwayml/gen-3').withDuration(5).withHeight(360);
  assert.deepStrictEqual([wide.prompt, wide.model, wide.duration, wide.width, wide.height], ['a sunrise', 'runwayml/gen-3', 5, 640, 360]);
  assert.strictEqual(req.width, null);
  wide.model = undefined;
  assert.strictEqual(wide.model, null);
  assert.throws(() => { req.prompt = null; }, failure('StringExpected', NOT_A_STRING));

  const options = new JsVideoGenerationOptions();
  assert.deepStrictEqual([options.model, options.duration, options.width, options.height, options.quality], [null, null, null, null, null]);
  const hq = options.withQuality('high').withModel('kling').withWidth(1).withHeight(2).withDuration(3);
  assert.deepStrictEqual([hq.quality, hq.model, hq.width, hq.height, hq.duration, options.quality], ['high', 'kling', 1, 2, 3, null]);
});

test('transcription and speech classes', () => {
  const empty = new JsTranscriptionRequest([]);
  assert.deepStrictEqual([empty.audioBytes, empty.model, empty.language], [[], null, null]);
  const req = new JsTranscriptionRequest([0, 255]);
  const bytes = req.audioBytes;
  bytes.push(7);
  assert.deepStrictEqual(req.audioBytes, [0, 255]);
  assert.notStrictEqual(req.audioBytes, req.audioBytes);
  for (const bad of [[256], [-1], ['1']]) assert.throws(() => new JsTranscriptionRequest(bad));
  assert.throws(() => new JsTranscriptionRequest(Buffer.from([1, 2])), failure('InvalidArg', 'Given napi value is not an array'));
  assert.throws(() => { req.audioBytes = [1, 300]; }, failure('InvalidArg', /300.*u8/));
  assert.deepStrictEqual(req.audioBytes, [0, 255]);
  const withModel = req.withModel('openai/whisper-1').withLanguage('de');
  assert.deepStrictEqual([withModel.model, withModel.language, withModel.audioBytes, req.model], ['openai/whisper-1', 'de', [0, 255], null]);

  const options = new JsTranscribeOptions();
  assert.deepStrictEqual([options.model, options.language, options.smartFormat, options.diarize, options.punctuate], [null, null, false, false, false]);
  const both = options.withSmartFormat(true).withDiarize(true);
  assert.deepStrictEqual([both.smartFormat, both.diarize, options.smartFormat], [true, true, false]);
  assert.strictEqual(both.withDiarize(false).diarize, false);
  assert.throws(() => options.withPunctuate(1), failure('BooleanExpected', /into type `bool`/));
  assert.throws(() => { options.punctuate = null; }, failure('BooleanExpected', /into type `bool`/));

  const config = new JsTranscriptionConfig();
  assert.deepStrictEqual([config.language, config.enableDiarization, config.enableEntityDetection, config.enableSentimentAnalysis],
    [null, false, false, false]);
  assert.strictEqual(config.withLanguage(JsAudioLanguage.Japanese).language, 6);
  assert.throws(() => config.withLanguage(7), failure('InvalidArg', 'value `7` does not match any variant of enum `JsAudioLanguage`'));
  assert.throws(() => config.withLanguage('en'), failure('NumberExpected', /enum `JsAudioLanguage`/));
  config.language = JsAudioLanguage.French;
  config.language = undefined;
  assert.strictEqual(config.language, null);
  assert.strictEqual(config.withDiarization(true).withEntityDetection(true).withSentimentAnalysis(true).enableSentimentAnalysis, true);

  const speech = new JsSynthesisRequest('');
  assert.deepStrictEqual([speech.text, speech.voiceId, speech.model], ['', null, null]);
  const voiced = speech.withVoice('rachel').withModel('elevenlabs/turbo');
  assert.deepStrictEqual([voiced.voiceId, voiced.model, voiced.text, speech.voiceId], ['rachel', 'elevenlabs/turbo', '', null]);
  assert.throws(() => new JsSynthesisRequest(null), failure('StringExpected', NOT_A_STRING));
});

test('media calls without providers reject with the resolve step or the name alone', async () => {
  const client = plainClient();
  const image = new JsImageGenerationRequest('openai/dall-e-3', 'a cat');
  const cases = [
    [client.generateImage(image), notConfigured('Image', 'openai')],
    [client.generateImage(new JsImageGenerationRequest('dall-e-3', 'x')), badModel('dall-e-3')],
    [client.generateImage(new JsImageGenerationRequest('open-ai/x', 'x')), badModel('open-ai/x')],
    [client.generateImageWithProvider('openai', image), '[PROVIDER_NOT_FOUND] openai'],
    [client.generateVideo(new JsVideoGenerationRequest('p')), notConfigured('Video', 'runwayml')],
    [client.generateVideo(new JsVideoGenerationRequest('p').withModel('gen3')), badModel('gen3')],
    [client.generateVideoWithProvider('runway', new JsVideoGenerationRequest('p').withModel('gen3')), '[PROVIDER_NOT_FOUND] runway'],
    [client.getVideoStatus('runwayml', 'task-1'), '[PROVIDER_NOT_FOUND] runwayml'],
    [client.transcribeAudio(new JsTranscriptionRequest([1])), notConfigured('Transcription', 'deepgram')],
    [client.transcribeAudio(new JsTranscriptionRequest([1]).withModel('openai/whisper-1')), notConfigured('Transcription', 'openai')],
    [client.transcribeAudioWithProvider('', new JsTranscriptionRequest([1])), '[PROVIDER_NOT_FOUND] '],
    [client.synthesizeSpeech(new JsSynthesisRequest('hi')), notConfigured('Speech', 'elevenlabs')],
    [client.synthesizeSpeechWithProvider('ElevenLabs', new JsSynthesisRequest('hi')), '[PROVIDER_NOT_FOUND] ElevenLabs'],
  ];
  for (const [promise, message] of cases) await assert.rejects(promise, failure('GenericFailure', message));

  assert.throws(() => client.generateImage(JsGeneratedImage.fromUrl('u')),
    failure('InvalidArg', 'Failed to recover `JsImageGenerationRequest` type from napi value'));
  assert.throws(() => client.transcribeAudio({ audioBytes: [] }),
    failure('InvalidArg', 'Failed to recover `JsTranscriptionRequest` type from napi value'));
  assert.throws(() => client.getVideoStatus('runwayml', 7), failure('StringExpected', NOT_A_STRING));
});

test('image and video calls: what reaches the provider, what comes back', async () => {
  const client = hooks.mediaClient('openai', {
    image: { created: 1700000000, images: [{ url: 'https://img/1' }, { b64: 'QUJD', revised: 'a cat, revised' }] },
    video: { taskId: 'task-9', status: { kind: 'completed', url: 'https://v/9.mp4', duration: 0.1 } },
    videoStatus: { kind: 'processing', progress: 37 },
  });
  hooks.mediaRequests();
  const req = new JsImageGenerationRequest('openai/dall-e-3', 'a cat').withN(2).withSize(JsImageSize.Square1024)
    .withQuality(JsImageQuality.Hd).withStyle(JsImageStyle.Vivid).withFormat(JsImageFormat.B64Json).withSeed(5).withNegativePrompt('dogs');
  const pending = client.generateImage(req);
  req.prompt = 'changed after the call';
  const answer = await pending;
  assert.deepStrictEqual(Object.keys(answer), ['created', 'images']);
  assert.strictEqual(answer.created, 1700000000);
  assert.ok(answer.images[1] instanceof JsGeneratedImage);
  assert.deepStrictEqual(answer.images.map((i) => [i.url, i.b64Json, i.revisedPrompt]),
    [['https://img/1', null, null], [null, 'QUJD', 'a cat, revised']]);
  await client.generateImageWithProvider('openai', req);

  const video = await client.generateVideo(new JsVideoGenerationRequest('dawn').withModel('openai/sora').withDuration(4).withWidth(640));
  assert.ok(video instanceof JsVideoGenerationResponse);
  assert.deepStrictEqual([video.taskId, video.status, video.videoUrl, video.duration, video.format, video.videoBytes, video.width, video.height, video.size],
    ['task-9', 'completed', 'https://v/9.mp4', 0.10000000149011612, 'mp4', null, null, null, 0]);
  video.videoBytes = [1, 2, 3];
  assert.strictEqual(video.size, 3);
  assert.throws(() => { video.videoBytes = [256]; }, failure('InvalidArg', /256.*u8/));
  assert.deepStrictEqual(video.videoBytes, [1, 2, 3]);
  await client.generateVideoWithProvider('openai', new JsVideoGenerationRequest('dusk'));
  const status = await client.getVideoStatus('openai', 'task-9');
  assert.deepStrictEqual([status.taskId, status.status, status.videoUrl], ['task-9', 'processing (37%)', null]);

  assert.deepStrictEqual(hooks.mediaRequests(), [
    { kind: 'image', model: 'dall-e-3', prompt: 'a cat', n: 2, size: 2, quality: 1, style: null, responseFormat: null, negativePrompt: null, seed: null },
    { kind: 'image', model: 'openai/dall-e-3', prompt: 'changed after the call', n: 2, size: 2, quality: 1, style: null, responseFormat: null, negativePrompt: null, seed: null },
    { kind: 'video', model: 'sora', prompt: 'dawn', duration: 4, width: null, height: null },
    { kind: 'video', model: 'runwayml/gen-3', prompt: 'dusk', duration: null, width: null, height: null },
    { kind: 'videoStatus', taskId: 'task-9' },
  ]);
});

test('video status texts by job state', async () => {
  const states = [
    [{ kind: 'queued' }, 'queued', null, null],
    [{ kind: 'processing' }, 'processing (0%)', null, null],
    [{ kind: 'completed', url: 'https://v' }, 'completed', 'https://v', null],
    [{ kind: 'failed', message: 'no credits' }, 'failed: no credits', null, null],
    [{ kind: 'cancelled' }, 'cancelled', null, null],
  ];
  for (const [videoStatus, text, url, duration] of states) {
    const response = await hooks.mediaClient('luma', { videoStatus }).getVideoStatus('luma', 'given-id');
    assert.deepStrictEqual([response.status, response.videoUrl, response.duration, response.taskId, response.format],
      [text, url, duration, 'given-id', 'mp4']);
  }
  hooks.mediaRequests();
});

test('transcription and speech calls: defaults, models by form, result objects', async () => {
  const client = hooks.mediaClient('deepgram', {
    transcription: { text: 'hello world', words: [{ word: 'hello', start: 0.1, end: 0.5 }, { word: 'world', start: 0.5, end: 1 }] },
  });
  hooks.mediaRequests();
  const req = new JsTranscriptionRequest([1, 2, 3]).withLanguage('de');
  const plain = await client.transcribeAudio(req);
  assert.deepStrictEqual(plain, {
    transcript: 'hello world',
    words: [
      { word: 'hello', start: 0.10000000149011612, end: 0.5, confidence: 1 },
      { word: 'world', start: 0.5, end: 1, confidence: 1 },
    ],
  });
  await client.transcribeAudioWithProvider('deepgram', req);
  const bare = await hooks.mediaClient('deepgram', { transcription: { text: '', duration: 2.5 } }).transcribeAudio(new JsTranscriptionRequest([]));
  assert.deepStrictEqual(bare, { transcript: '', words: [], duration: 2.5 });
  const sent = { kind: 'transcription', audio: [1, 2, 3], filename: 'audio.mp3', mediaType: 'audio/mpeg', language: null, prompt: null, responseFormat: null };
  assert.deepStrictEqual(hooks.mediaRequests(), [
    { ...sent, model: 'nova-2' },
    { ...sent, model: 'deepgram/nova-2' },
    { ...sent, audio: [], model: 'nova-2' },
  ]);

  const names = ['mp3', 'opus', 'aac', 'flac', 'wav', 'pcm'];
  for (let format = 0; format < names.length; format += 1) {
    const speaker = hooks.mediaClient('elevenlabs', { speech: { audio: format === 3 ? [] : [9, 8], format, ...(format === 1 ? { duration: 1.5 } : {}) } });
    const out = await speaker.synthesizeSpeech(new JsSynthesisRequest('hi'));
    const expected = { audioBytes: format === 3 ? [] : [9, 8], format: names[format] };
    if (format === 1) expected.duration = 1.5;
    assert.deepStrictEqual(out, expected);
  }
  hooks.mediaRequests();
  const speaker = hooks.mediaClient('elevenlabs', { speech: {} });
  await speaker.synthesizeSpeech(new JsSynthesisRequest('hi').withVoice(''));
  await speaker.synthesizeSpeechWithProvider('elevenlabs', new JsSynthesisRequest('yo'));
  assert.deepStrictEqual(hooks.mediaRequests(), [
    { kind: 'speech', text: 'hi', model: 'eleven_monolingual_v1', voice: '', format: null, speed: null },
    { kind: 'speech', text: 'yo', model: 'elevenlabs/eleven_monolingual_v1', voice: 'default', format: null, speed: null },
  ]);
});
