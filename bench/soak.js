#!/usr/bin/env node
// Soak of the addon against a loopback OpenAI-dialect server in a child process: 100,000 whole
// completions and 10,000 streams in ten rounds, among them
//   - slow consumers (they await the event loop and a timer between chunks, so the 32-item
//     channel fills and the transfer is paused and resumed),
//   - abandoned iterators (a few chunks read, then dropped; or dropped without reading),
//     left to the garbage collector,
//   - callback streams (completeStream),
//   - replies the server cuts: the socket destroyed halfway through a whole reply's body and
//     halfway through a stream's body.
// After each round (a tenth of the run) it forces a collection (when run with --expose-gc) and
// samples RSS, the native heap and the open file descriptors. It checks that every call settled,
// that the errors seen are exactly the server's cuts with the expected kind, that memory levels
// off and comes back near its plateau, and that no descriptor was left open; it exits 1 when one
// of these fails.
//
//   node --expose-gc bench/soak.js            (after `node scripts/build.js addon`)
//   node --expose-gc bench/soak.js --quick    (a tenth of the load)
//   --rounds=N                                (N rounds of the same size instead of 10)
//   --no-memory-check                         (no verdict on memory: for a sanitized addon)
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const { fork } = require('node:child_process');
const { performance } = require('node:perf_hooks');

const quick = process.argv.includes('--quick');
// Under AddressSanitizer freed memory waits in its quarantine and glibc's figures are not its
// allocator's: no verdict on memory there.
const memoryCheck = !process.argv.includes('--no-memory-check');
const roundsArg = process.argv.find((a) => a.startsWith('--rounds='));
const ROUNDS = roundsArg ? Math.max(2, Number(roundsArg.slice('--rounds='.length))) : 10;
const WHOLE_PER_ROUND = quick ? 1000 : 10000;
const STREAMS_PER_ROUND = quick ? 100 : 1000;
const CONCURRENCY = 64;
const CHUNKS = 100; // content chunks of a full stream
const WHOLE_CUT_EVERY = 50; // every 50th whole request is cut by the server
const ROUND_DEADLINE_MS = 3 * 60 * 1000; // a round still running then has calls that never settle
// Raw RSS climbs in steps over a long run without any leak: V8 grows its young generation
// (heap total 9 -> 37 MB with 4 MB in use) and glibc's per-thread arenas keep freed memory
// (20-35 MB free inside them). The verdicts are therefore on the native heap in use and on RSS
// less those two reserves ("net RSS"): the second half of the run may add at most this much,
// and the end may lie at most this far above the second half's median.
const SECOND_HALF_GROWTH = { native: (mb) => Math.max(3, mb * 0.25), net: (mb) => Math.max(8, mb * 0.1) };
const END_SLACK = { native: (mb) => Math.max(2, mb * 0.1), net: (mb) => Math.max(8, mb * 0.05) };
const FD_SLACK = 8; // idle pooled connections may differ a little between two samples

// The streams of a round, by index modulo 20.
const STREAM_KINDS = [
  'read', 'read', 'read', 'read', 'read', 'read', // read to the end at once
  'slow', 'slow', 'slow', 'slow', // await between chunks
  'abandon', 'abandon', // a few chunks, then dropped
  'unread', 'unread', // dropped without reading
  'cut', 'cut', // the server cuts the body; read until the error
  'slow-cut', // a slow consumer of a cut body
  'callback', 'callback', // completeStream to the end
  'callback-cut', // completeStream of a cut body
];

// ---- the server (child process)

function serve() {
  const chunk = (delta, finish = null) => `data: ${JSON.stringify({
    id: 'chatcmpl-soak', object: 'chat.completion.chunk', created: 1, model: 'gpt-4o',
    choices: [{ index: 0, delta, finish_reason: finish }],
  })}\n\n`;
  const events = [chunk({ role: 'assistant', content: '' })];
  for (let i = 0; i < CHUNKS; i++) events.push(chunk({ content: `token${i} ` }));
  events.push(chunk({}, 'stop'), 'data: [DONE]\n\n');
  const SSE = Buffer.from(events.join(''));
  const WHOLE = Buffer.from(JSON.stringify({
    id: 'chatcmpl-soak', object: 'chat.completion', created: 1, model: 'gpt-4o',
    choices: [{ index: 0, message: { role: 'assistant', content: 'Hello! How can I help you today?' }, finish_reason: 'stop' }],
    usage: { prompt_tokens: 9, completion_tokens: 9, total_tokens: 18 },
  }));
  const stats = { requests: 0, streams: 0, cuts: { whole: 0, stream: 0 } };

  // Half the body, then the socket destroyed once those bytes are handed to the kernel.
  const cut = (res, body, kind) => {
    res.write(body.subarray(0, body.length >> 1), () => {
      stats.cuts[kind]++;
      res.socket.destroy();
    });
  };

  const server = http.createServer((req, res) => {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', () => {
      const text = Buffer.concat(parts).toString();
      const cutting = text.includes('soak:cut');
      if (!/"stream":\s*true/.test(text)) {
        stats.requests++;
        res.writeHead(200, { 'content-type': 'application/json', 'content-length': WHOLE.length });
        if (cutting) cut(res, WHOLE, 'whole');
        else res.end(WHOLE);
        return;
      }
      stats.streams++;
      res.writeHead(200, { 'content-type': 'text/event-stream' });
      if (cutting) cut(res, SSE, 'stream');
      else res.end(SSE);
    });
  });
  // A client that drops a stream closes its connection under the server's writes.
  server.on('connection', (socket) => socket.on('error', () => {}));
  server.on('clientError', (_, socket) => socket.destroy());
  server.keepAliveTimeout = 600000;
  server.headersTimeout = 601000;
  server.requestTimeout = 0;
  server.listen(0, '127.0.0.1', () => process.send({ port: server.address().port }));
  process.on('message', (m) => {
    if (m !== 'stats') return;
    server.getConnections((_, open) => process.send({ stats: { ...stats, open } }));
  });
  process.on('disconnect', () => process.exit(0));
}

async function startServer() {
  const child = fork(__filename, ['--server'], { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
  const port = await new Promise((resolve, reject) => {
    child.once('message', (m) => resolve(m.port));
    child.once('exit', (code) => reject(new Error(`the server exited (${code})`)));
  });
  const stats = () => new Promise((resolve) => {
    child.once('message', (m) => resolve(m.stats));
    child.send('stats');
  });
  return { url: `http://127.0.0.1:${port}`, stats, stop: () => child.disconnect() };
}

// ---- measuring

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const turn = () => new Promise((resolve) => setImmediate(resolve));
const mb = (bytes) => bytes / (1 << 20);

function openFds() {
  const kinds = { total: 0, sockets: 0 };
  for (const fd of fs.readdirSync('/proc/self/fd')) {
    let target;
    try {
      target = fs.readlinkSync(`/proc/self/fd/${fd}`);
    } catch {
      continue; // the descriptor readdir itself used
    }
    kinds.total++;
    if (target.startsWith('socket:')) kinds.sockets++;
  }
  return kinds;
}

// Collects until finalizers had their turns and the runtime dropped what they released.
async function settle() {
  for (let i = 0; i < 3; i++) {
    if (global.gc) global.gc();
    await turn();
    await sleep(30);
  }
}

let nativeHeap = () => ({ inUse: 0, free: 0 });

async function sample(label) {
  await settle();
  const m = process.memoryUsage();
  const native = nativeHeap();
  return {
    label,
    rssMb: mb(m.rss),
    heapMb: mb(m.heapUsed),
    nativeMb: mb(native.inUse),
    netMb: mb(m.rss - (m.heapTotal - m.heapUsed) - native.free),
    fds: openFds(),
  };
}

// ---- the client

function makeClient(url) {
  for (const name of ['HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'http_proxy', 'https_proxy', 'all_proxy']) delete process.env[name];
  process.env.NO_PROXY = '*';
  process.env.OMBRIX_OPENAI_BASE_URL = url;
  process.env.OMBRIX_TEST_HOOKS = '1'; // for the allocator's figures
  const o = require('..');
  nativeHeap = o.__test.nativeHeap;
  const client = new o.JsOmbrixClient({ providers: { openai: { apiKey: 'sk-soak' } } }, o.JsRetryConfig.none());
  const request = (tag) => o.JsCompletionRequest.create('openai/gpt-4o', [o.JsMessage.user(`soak:${tag}`)]);
  return { client, request };
}

// What the run saw: calls issued and settled, failures of the expected kind, and everything
// else in `unexpected` (the first thousand kept to print a few).
function ledger() {
  return {
    issued: { whole: 0, stream: 0 },
    settled: { whole: 0, stream: 0 },
    errors: { whole: 0, stream: 0 },
    unexpected: [],
    chunks: 0,
  };
}

const WHOLE_ERROR = /^\[NETWORK\] /; // the coded form of a rejected call
const STREAM_ERROR = /^Network error: /; // the display text of an error item

function unexpected(book, what) {
  if (book.unexpected.length < 1000) book.unexpected.push(what);
  else book.unexpected.length++;
}

async function wholeCall({ client, request }, book, i) {
  const cutting = i % WHOLE_CUT_EVERY === WHOLE_CUT_EVERY - 1;
  book.issued.whole++;
  try {
    const r = await client.complete(request(cutting ? 'cut' : 'ok'));
    if (cutting) unexpected(book, 'a cut whole reply succeeded');
    else if (r.textContent() !== 'Hello! How can I help you today?') unexpected(book, `whole reply text ${r.textContent()}`);
  } catch (err) {
    if (cutting && WHOLE_ERROR.test(err.message)) book.errors.whole++;
    else unexpected(book, `whole: ${err.message}`);
  } finally {
    book.settled.whole++;
  }
}

// Reads an iterator: `limit` chunks at most, with a pause between chunks when `slow`. Returns
// { chunks, texts, error, afterError, ended }.
async function read(it, { slow = false, limit = Infinity } = {}) {
  let chunks = 0;
  let texts = 0;
  try {
    while (chunks < limit) {
      const c = await it.next();
      if (c === null) return { chunks, texts, ended: true };
      chunks++;
      if (c.text) texts++;
      if (slow) {
        await turn();
        if (chunks % 10 === 0) await sleep(1);
      }
    }
    return { chunks, texts, ended: false };
  } catch (err) {
    // After an error item the iterator is finished.
    const after = await it.next().catch((e) => e);
    return { chunks, texts, error: err, afterError: after };
  }
}

function callbackStream({ client, request }, book, tag) {
  return new Promise((resolve) => {
    let ended = false;
    let chunks = 0;
    let texts = 0;
    client.completeStream(request(tag), (_, [chunk, error]) => {
      if (ended) return unexpected(book, 'a callback after the end call');
      if (chunk) {
        chunks++;
        if (chunk.text) texts++;
        return;
      }
      ended = true;
      resolve({ chunks, texts, error });
    });
  });
}

async function streamCall(ctx, book, i) {
  const kind = STREAM_KINDS[i % STREAM_KINDS.length];
  const cutting = kind.endsWith('cut');
  book.issued.stream++;
  try {
    if (kind.startsWith('callback')) {
      const r = await callbackStream(ctx, book, cutting ? 'cut' : 'ok');
      book.chunks += r.chunks;
      if (r.error === null) {
        if (cutting) unexpected(book, 'a cut callback stream ended normally');
        else if (r.texts !== CHUNKS) unexpected(book, `a callback stream gave ${r.texts} text chunks instead of ${CHUNKS}`);
      } else if (cutting && STREAM_ERROR.test(r.error)) book.errors.stream++;
      else unexpected(book, `callback stream: ${r.error}`);
      return;
    }
    let it = await ctx.client.stream(ctx.request(cutting ? 'cut' : 'ok'));
    if (kind === 'unread') {
      it = null; // left to the collector with its transfer open
      return;
    }
    const r = await read(it, { slow: kind.startsWith('slow'), limit: kind === 'abandon' ? 5 : Infinity });
    it = null;
    book.chunks += r.chunks;
    if (kind === 'abandon') {
      if (r.chunks !== 5) unexpected(book, `an abandoned stream gave ${r.chunks} chunks`);
    } else if (r.error) {
      if (!cutting || !STREAM_ERROR.test(r.error.message)) unexpected(book, `stream: ${r.error.message}`);
      else if (r.afterError !== null) unexpected(book, `next() after an error item gave ${r.afterError}`);
      else book.errors.stream++;
    } else if (cutting) unexpected(book, 'a cut stream ended normally');
    else if (r.texts !== CHUNKS) unexpected(book, `a stream gave ${r.texts} text chunks instead of ${CHUNKS}`);
  } catch (err) {
    unexpected(book, `stream opening: ${err.message}`);
  } finally {
    book.settled.stream++;
  }
}

async function pool(total, task) {
  let next = 0;
  const lanes = Array.from({ length: Math.min(CONCURRENCY, total) }, async () => {
    while (next < total) await task(next++);
  });
  await Promise.all(lanes);
}

// ---- the run

const fmt = (n, digits = 0) => n.toLocaleString('en-US', { maximumFractionDigits: digits, minimumFractionDigits: digits });

async function main() {
  const server = await startServer();
  const ctx = makeClient(server.url);
  const book = ledger();
  const rssStart = mb(process.memoryUsage().rss);
  let peak = rssStart;
  let peakFds = 0;
  let ticks = 0;
  const watch = setInterval(() => {
    peak = Math.max(peak, mb(process.memoryUsage().rss));
    if (++ticks % 10 === 0) peakFds = Math.max(peakFds, openFds().total);
  }, 20);

  // A warm-up at full concurrency: the runtime, the HTTP engine and its connection pool exist
  // before the descriptors are first counted.
  const warm = ledger();
  await pool(CONCURRENCY * 4, (i) => wholeCall(ctx, warm, 2 * i));
  await pool(CONCURRENCY * 2, () => streamCall(ctx, warm, 0)); // read to the end, never cut
  const before = await sample('after warm-up');
  const curve = [before];
  let wholeSeconds = 0;
  let streamSeconds = 0;
  for (let round = 0; round < ROUNDS; round++) {
    const watchdog = setTimeout(() => {
      console.log(`FAILED: round ${round + 1} still running after ${ROUND_DEADLINE_MS / 1000} s: ` +
        `${book.issued.whole - book.settled.whole} whole calls and ${book.issued.stream - book.settled.stream} streams unsettled`);
      process.exit(1);
    }, ROUND_DEADLINE_MS);
    let t0 = performance.now();
    await pool(WHOLE_PER_ROUND, (i) => wholeCall(ctx, book, i));
    wholeSeconds += (performance.now() - t0) / 1000;
    t0 = performance.now();
    await pool(STREAMS_PER_ROUND, (i) => streamCall(ctx, book, i));
    streamSeconds += (performance.now() - t0) / 1000;
    clearTimeout(watchdog);
    curve.push(await sample(`${Math.round(((round + 1) * 100) / ROUNDS)}%`));
  }
  await sleep(200);
  const end = await sample('end');
  clearInterval(watch);
  const served = await server.stats();
  server.stop();

  // ---- the report
  const totalWhole = ROUNDS * WHOLE_PER_ROUND;
  const totalStreams = ROUNDS * STREAMS_PER_ROUND;
  console.log(`soak: ${fmt(totalWhole)} whole requests and ${fmt(totalStreams)} streams at concurrency ${CONCURRENCY}, node ${process.version}${quick ? ' (quick)' : ''}${global.gc ? '' : ' (no --expose-gc: samples without forced collection)'}`);
  console.log(`  whole   ${fmt(totalWhole / wholeSeconds).padStart(8)} requests/s`);
  console.log(`  streams ${fmt(totalStreams / streamSeconds, 1).padStart(8)} streams/s (${fmt(book.chunks)} chunks read)`);
  console.log(`  RSS start ${fmt(rssStart, 1)} MB, peak ${fmt(peak, 1)} MB, end ${fmt(end.rssMb, 1)} MB`);
  console.log('  curve (after a collection; net RSS: RSS less the unused V8 heap and the free bytes glibc keeps):');
  for (const s of [...curve, end]) {
    console.log(`    ${s.label.padEnd(14)} RSS ${fmt(s.rssMb, 1).padStart(6)} MB  net ${fmt(s.netMb, 1).padStart(6)} MB  `
      + `native heap ${fmt(s.nativeMb, 1).padStart(5)} MB  JS heap ${fmt(s.heapMb, 1).padStart(5)} MB  fds ${String(s.fds.total).padStart(4)} (${s.fds.sockets} sockets)`);
  }
  console.log(`  fds before ${before.fds.total} (${before.fds.sockets} sockets), peak ${peakFds}, after ${end.fds.total} (${end.fds.sockets} sockets); server connections still open ${served.open}`);
  console.log(`  server: ${fmt(served.requests)} whole replies (${served.cuts.whole} cut), ${fmt(served.streams)} streams (${served.cuts.stream} cut)`);
  console.log(`  errors: whole ${book.errors.whole} seen / ${served.cuts.whole} cut, streams ${book.errors.stream} seen / ${served.cuts.stream} cut; unexpected ${book.unexpected.length}`);

  const failures = [];
  for (const k of ['whole', 'stream']) {
    if (book.settled[k] !== book.issued[k]) failures.push(`${book.issued[k] - book.settled[k]} ${k} calls never settled`);
  }
  // The warm-up cut nothing: every cut the server made belongs to the rounds.
  for (const k of ['whole', 'stream']) {
    if (book.errors[k] !== served.cuts[k]) failures.push(`${k}: ${book.errors[k]} errors for ${served.cuts[k]} cuts`);
  }
  const expectedCuts = { whole: totalWhole / WHOLE_CUT_EVERY, stream: totalStreams * STREAM_KINDS.filter((k) => k.endsWith('cut')).length / STREAM_KINDS.length };
  for (const k of ['whole', 'stream']) {
    if (served.cuts[k] !== expectedCuts[k]) failures.push(`${k}: the server cut ${served.cuts[k]} replies instead of ${expectedCuts[k]}`);
  }
  if (book.unexpected.length) failures.push(`${book.unexpected.length} unexpected outcomes, first: ${book.unexpected.slice(0, 5).join(' | ')}`);
  if (warm.unexpected.length) failures.push(`warm-up: ${warm.unexpected.slice(0, 5).join(' | ')}`);
  if (memoryCheck) {
    const half = curve.slice(Math.ceil(ROUNDS / 2));
    for (const [key, name] of [['nativeMb', 'native'], ['netMb', 'net']]) {
      const halfway = half[0][key];
      const last = half[half.length - 1][key];
      const plateau = half.map((s) => s[key]).sort((a, b) => a - b)[half.length >> 1];
      const what = name === 'native' ? 'the native heap in use' : 'net RSS';
      if (last - halfway > SECOND_HALF_GROWTH[name](halfway)) failures.push(`${what} grew by ${fmt(last - halfway, 1)} MB over the second half of the run`);
      if (end[key] > plateau + END_SLACK[name](plateau)) failures.push(`${what} ended at ${fmt(end[key], 1)} MB, above its plateau of ${fmt(plateau, 1)} MB`);
    }
  }
  if (end.fds.total > before.fds.total + FD_SLACK) failures.push(`${end.fds.total - before.fds.total} more descriptors open than after the warm-up`);
  if (failures.length) {
    console.log(`FAILED:\n  ${failures.join('\n  ')}`);
    process.exitCode = 1;
  } else {
    console.log('soak: passed');
  }
}

if (process.argv[2] === '--server') serve();
else {
  main().catch((err) => {
    console.error(err.stack || err);
    process.exit(1);
  });
}
