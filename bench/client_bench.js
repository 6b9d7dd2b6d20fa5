#!/usr/bin/env node
// The same loopback load through this addon and through the `openai` npm package, in one run,
// against a static server (its own processes, so its CPU is not counted):
//   whole replies   5,000 requests at concurrency 64: requests/s and CPU time
//   streams         1,000 streams of 500 chunks at concurrency 64: streams/s and CPU per chunk
//   concurrent      1,000 streams open at once: peak RSS
// Each library runs each workload in a fresh process; CPU is that process's user + system time
// (all its threads), peak RSS its maximum resident set. Prints the figures and the ratios.
//
//   node bench/client_bench.js            (after `node scripts/build.js addon`)
//   node bench/client_bench.js --quick    (a tenth of the load)
'use strict';
const cluster = require('node:cluster');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { execFile, fork } = require('node:child_process');
const { performance } = require('node:perf_hooks');

const CHUNKS = 500;
const quick = process.argv.includes('--quick');
const scale = (n) => (quick ? Math.max(1, Math.round(n / 10)) : n);
const WORKLOADS = {
  whole: { total: scale(5000), concurrency: 64, warmup: scale(500) },
  stream: { total: scale(1000), concurrency: 64, warmup: scale(100) },
  concurrent: { total: 1000, concurrency: 1000, warmup: 0 },
};

// ---- the static server

const chatChunk = (delta, finish = null) => JSON.stringify({
  id: 'chatcmpl-bench', object: 'chat.completion.chunk', created: 1, model: 'gpt-4o',
  choices: [{ index: 0, delta, finish_reason: finish }],
});
const WHOLE = Buffer.from(JSON.stringify({
  id: 'chatcmpl-bench', object: 'chat.completion', created: 1, model: 'gpt-4o',
  choices: [{ index: 0, message: { role: 'assistant', content: 'Hello! How can I help you today?' }, finish_reason: 'stop' }],
  usage: { prompt_tokens: 9, completion_tokens: 9, total_tokens: 18 },
}));
const EVENTS = [chatChunk({ role: 'assistant', content: '' })];
for (let i = 0; i < CHUNKS; i++) EVENTS.push(chatChunk({ content: `tok${i % 10} ` }));
EVENTS.push(chatChunk({}, 'stop'));
const SSE = Buffer.from(`${EVENTS.map((e) => `data: ${e}\n\n`).join('')}data: [DONE]\n\n`);
const SSE_HEAD = SSE.subarray(0, SSE.indexOf('\n\n', 0) + 2);
const SSE_TAIL = SSE.subarray(SSE_HEAD.length);

function serve() {
  const server = http.createServer((req, res) => {
    const body = [];
    req.on('data', (d) => body.push(d));
    req.on('end', () => {
      const text = Buffer.concat(body).toString();
      if (!/"stream":\s*true/.test(text)) {
        res.writeHead(200, { 'content-type': 'application/json', 'content-length': WHOLE.length });
        res.end(WHOLE);
        return;
      }
      res.writeHead(200, { 'content-type': 'text/event-stream' });
      if (text.includes('"hold"')) {
        // The first event now, the rest later: every stream of the batch is open at once.
        res.write(SSE_HEAD);
        setTimeout(() => res.end(SSE_TAIL), 1500);
      } else {
        res.end(SSE);
      }
    });
  });
  // Idle keep-alive connections stay open for the whole run, and a slow run gets no 408.
  server.keepAliveTimeout = 600000;
  server.headersTimeout = 601000;
  server.requestTimeout = 0;
  server.listen(0, '127.0.0.1', function listening() {
    process.send({ port: this.address().port });
  });
}

async function startServer() {
  const workers = Math.max(2, Math.min(4, Math.floor(os.cpus().length / 2)));
  const child = fork(__filename, ['--server', String(workers)], { stdio: 'inherit' });
  const port = await new Promise((resolve) => child.once('message', (m) => resolve(m.port)));
  return { url: `http://127.0.0.1:${port}`, stop: () => child.kill() };
}

function serverPrimary(workers) {
  cluster.setupPrimary({ exec: __filename, args: ['--server-worker'] });
  process.on('SIGTERM', () => {
    for (const w of Object.values(cluster.workers)) w.kill();
    process.exit(0);
  });
  let reported = false;
  for (let i = 0; i < workers; i++) {
    cluster.fork().on('message', (m) => {
      if (!reported) {
        reported = true;
        process.send(m);
      }
    });
  }
}

// ---- the clients (one library per worker process)

function ombrixClient(url) {
  process.env.OMBRIX_OPENAI_BASE_URL = url;
  const o = require('..');
  const client = new o.JsOmbrixClient({ providers: { openai: { apiKey: 'sk-bench' } } }, o.JsRetryConfig.none());
  const request = (model) => o.JsCompletionRequest.create(`openai/${model}`, [o.JsMessage.user('Say hello')]);
  return {
    async whole() {
      const r = await client.complete(request('gpt-4o'));
      return r.textContent().length > 0 ? 1 : 0;
    },
    async stream(model = 'gpt-4o') {
      const it = await client.stream(request(model));
      let chunks = 0;
      for (let c = await it.next(); c !== null; c = await it.next()) {
        if (c.text) chunks++;
      }
      return chunks;
    },
    callbackStream(model = 'gpt-4o') {
      return new Promise((resolve, reject) => {
        let chunks = 0;
        client.completeStream(request(model), (_, [chunk, error]) => {
          if (chunk) {
            if (chunk.text) chunks++;
          } else if (error) reject(new Error(error));
          else resolve(chunks);
        });
      });
    },
  };
}

function openaiClient(url) {
  const { OpenAI } = require('openai');
  const client = new OpenAI({ apiKey: 'sk-bench', baseURL: `${url}/v1`, maxRetries: 0 });
  const params = (model) => ({ model, messages: [{ role: 'user', content: 'Say hello' }] });
  return {
    async whole() {
      const r = await client.chat.completions.create(params('gpt-4o'));
      return r.choices[0].message.content.length > 0 ? 1 : 0;
    },
    async stream(model = 'gpt-4o') {
      const s = await client.chat.completions.create({ ...params(model), stream: true });
      let chunks = 0;
      for await (const c of s) {
        if (c.choices[0] && c.choices[0].delta.content) chunks++;
      }
      return chunks;
    },
  };
}

async function pool(total, concurrency, task) {
  let next = 0;
  let units = 0;
  const lanes = Array.from({ length: Math.min(concurrency, total) }, async () => {
    while (next < total) {
      next++;
      const done = await task();
      units += done;
    }
  });
  await Promise.all(lanes);
  return units;
}

async function worker(lib, workload, url) {
  const clients = { ombrix: ombrixClient, 'ombrix-callback': ombrixClient, openai: openaiClient };
  const client = clients[lib](url);
  const w = WORKLOADS[workload];
  const op = workload === 'whole' ? () => client.whole()
    : lib === 'ombrix-callback' ? () => client.callbackStream(workload === 'concurrent' ? 'hold' : 'gpt-4o')
      : () => client.stream(workload === 'concurrent' ? 'hold' : 'gpt-4o');
  if (w.warmup) await pool(w.warmup, w.concurrency, op);
  const rssBefore = process.memoryUsage().rss;
  const cpu0 = process.cpuUsage();
  const t0 = performance.now();
  const units = await pool(w.total, w.concurrency, op);
  const seconds = (performance.now() - t0) / 1000;
  const cpu = process.cpuUsage(cpu0);
  return {
    seconds,
    units,
    cpuMs: (cpu.user + cpu.system) / 1000,
    peakRssMb: process.resourceUsage().maxRSS / 1024,
    rssBeforeMb: rssBefore / (1 << 20),
  };
}

function runWorker(lib, workload, url) {
  return new Promise((resolve, reject) => {
    execFile(process.execPath, [__filename, '--worker', lib, workload, url], { maxBuffer: 1 << 20 }, (err, out, stderr) => {
      if (err) reject(new Error(`${lib} ${workload}: ${stderr || err.message}`));
      else resolve(JSON.parse(out));
    });
  });
}

// ---- the report

const fmt = (n, digits = 0) => n.toLocaleString('en-US', { maximumFractionDigits: digits, minimumFractionDigits: digits });

async function main() {
  const server = await startServer();
  const libs = ['ombrix', 'ombrix-callback', 'openai'];
  const results = {};
  try {
    for (const workload of Object.keys(WORKLOADS)) {
      results[workload] = {};
      for (const lib of libs) {
        if (workload === 'whole' && lib === 'ombrix-callback') continue;
        results[workload][lib] = await runWorker(lib, workload, server.url);
      }
    }
  } finally {
    server.stop();
  }
  const W = WORKLOADS;
  const openaiVersion = JSON.parse(fs.readFileSync(path.join(path.dirname(require.resolve('openai')), 'package.json'))).version;
  console.log(`ombrix vs openai-node ${openaiVersion}, node ${process.version}, ${os.cpus().length} CPUs${quick ? ' (quick)' : ''}`);
  console.log(`\nwhole replies: ${W.whole.total} requests at concurrency ${W.whole.concurrency}`);
  for (const [lib, r] of Object.entries(results.whole)) {
    console.log(`  ${lib.padEnd(16)} ${fmt(r.units / r.seconds).padStart(8)} req/s   CPU ${fmt(r.cpuMs)} ms (${fmt(r.cpuMs * 1000 / r.units)} µs/request)`);
  }
  console.log(`\nstreams: ${W.stream.total} streams of ${CHUNKS} chunks at concurrency ${W.stream.concurrency}`);
  for (const [lib, r] of Object.entries(results.stream)) {
    console.log(`  ${lib.padEnd(16)} ${fmt(W.stream.total / r.seconds, 1).padStart(8)} streams/s   CPU ${fmt(r.cpuMs)} ms (${fmt(r.cpuMs * 1000 / r.units, 2)} µs/chunk)`);
  }
  console.log(`\nconcurrent: ${W.concurrent.total} streams open at once`);
  for (const [lib, r] of Object.entries(results.concurrent)) {
    console.log(`  ${lib.padEnd(16)} peak RSS ${fmt(r.peakRssMb, 1).padStart(7)} MB (${fmt(r.peakRssMb - r.rssBeforeMb, 1)} MB above the start)`);
  }
  const o = results;
  const ratio = (a, b) => fmt(a / b, 2);
  console.log('\nratios (ombrix / openai-node):');
  console.log(`  whole replies throughput   ${ratio(o.whole.ombrix.units / o.whole.ombrix.seconds, o.whole.openai.units / o.whole.openai.seconds)}x   CPU per request ${ratio(o.whole.ombrix.cpuMs, o.whole.openai.cpuMs)}x   (goal: throughput >= 3x)`);
  for (const lib of ['ombrix', 'ombrix-callback']) {
    console.log(`  streams throughput (${lib === 'ombrix' ? 'iterator' : 'callback'}) ${ratio(o.stream.openai.seconds, o.stream[lib].seconds)}x   CPU per chunk ${ratio(o.stream[lib].cpuMs / o.stream[lib].units, o.stream.openai.cpuMs / o.stream.openai.units)}x   (goal: throughput >= 3x)`);
    console.log(`  peak RSS, 1,000 streams (${lib === 'ombrix' ? 'iterator' : 'callback'}) ${ratio(o.concurrent[lib].peakRssMb, o.concurrent.openai.peakRssMb)}x   (goal: <= 0.5x)`);
  }
}

if (process.argv[2] === '--server') serverPrimary(Number(process.argv[3]));
else if (process.argv[2] === '--server-worker') serve();
else if (process.argv[2] === '--worker') {
  worker(process.argv[3], process.argv[4], process.argv[5]).then((r) => {
    process.stdout.write(JSON.stringify(r));
    process.exit(0);
  }, (err) => {
    console.error(err.stack || err);
    process.exit(1);
  });
} else {
  main().catch((err) => {
    console.error(err.stack || err);
    process.exit(1);
  });
}
