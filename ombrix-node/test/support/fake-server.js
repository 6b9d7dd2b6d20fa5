'use strict';
// Scripted loopback HTTP(S) server for tests: each route answers with a scripted reply, and every
// request received is recorded for assertions.
//
//   const server = new FakeServer();                       // or new FakeServer({ tls: true })
//   server.route('POST', '/v1/chat/completions', { status: 200, body: { id: 'x' } });
//   server.route('POST', '/v1/stream', { sse: [{ a: 1 }, 'data: [DONE]\n\n'], pauseMs: 5 });
//   const base = await server.start();                     // 'http://127.0.0.1:<port>'
//   ... server.requests[0].json, .headers, .query ...
//   await server.stop();
//
// A reply is an object:
//   status      HTTP status (200)
//   headers     extra response headers
//   body        string, Buffer, or any other value sent as JSON
//   sse         events: a string is written as is, anything else as "data: <json>\n\n"
//   ndjson      lines: a string is written as is plus "\n", anything else as JSON plus "\n"
//   pieces      raw strings/Buffers written one by one; { pauseMs } items pause in between
//   pauseMs     pause between the pieces of sse/ndjson/pieces
//   delayMs     wait before answering at all
//   closeMidBody  after the pieces, drop the connection without ending the body
//   hang        never answer
// or a function (request) => reply. route() given an array of replies answers them in turn and
// repeats the last one.
const http = require('node:http');
const https = require('node:https');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let certificates; // generated once per process

// A test CA and a server certificate it signed for localhost, 127.0.0.1 and ::1, made with the
// openssl command-line tool in a temporary directory removed at exit.
function testCertificates() {
  if (certificates) return certificates;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-tls-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  const file = (name) => path.join(dir, name);
  const openssl = (...args) => execFileSync('openssl', args, { stdio: 'pipe' });
  const ecKey = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl('req', '-x509', ...ecKey, '-keyout', file('ca.key'), '-out', file('ca.pem'), '-days', '2',
    '-subj', '/CN=Ombrix Test CA', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  openssl('req', ...ecKey, '-keyout', file('server.key'), '-out', file('server.csr'), '-subj', '/CN=localhost');
  fs.writeFileSync(file('server.ext'), [
    'basicConstraints=CA:FALSE',
    'keyUsage=critical,digitalSignature,keyEncipherment',
    'extendedKeyUsage=serverAuth',
    'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1',
  ].join('\n'));
  openssl('x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'),
    '-CAcreateserial', '-out', file('server.pem'), '-days', '2', '-extfile', file('server.ext'));
  certificates = {
    caPath: file('ca.pem'),
    key: fs.readFileSync(file('server.key')),
    cert: fs.readFileSync(file('server.pem')),
  };
  return certificates;
}

function toQuery(searchParams) {
  const query = {};
  for (const [key, value] of searchParams) {
    if (key in query) query[key] = [].concat(query[key], value);
    else query[key] = value;
  }
  return query;
}

class FakeServer {
  constructor({ tls = false } = {}) {
    this.tls = tls;
    this.routes = new Map();
    this.requests = [];
    this.caPath = undefined;
    this.server = undefined;
  }

  // Scripts the reply (or the replies, in turn) to METHOD PATH (the path without its query).
  route(method, pathname, reply) {
    this.routes.set(`${method.toUpperCase()} ${pathname}`, { replies: [].concat(reply), next: 0 });
    return this;
  }

  // Starts listening on 127.0.0.1 at a free port; resolves to the base URL.
  async start() {
    const handler = (req, res) => this.#handle(req, res).catch((err) => {
      if (!res.headersSent) res.writeHead(500, { 'content-type': 'text/plain' });
      res.end(String(err && err.stack || err));
    });
    if (this.tls) {
      const { key, cert, caPath } = testCertificates();
      this.caPath = caPath;
      this.server = https.createServer({ key, cert }, handler);
    } else {
      this.server = http.createServer(handler);
    }
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(0, '127.0.0.1', resolve);
    });
    return this.url;
  }

  get url() {
    return `${this.tls ? 'https' : 'http'}://127.0.0.1:${this.server.address().port}`;
  }

  async stop() {
    if (!this.server) return;
    const server = this.server;
    this.server = undefined;
    server.closeAllConnections();
    await new Promise((resolve) => server.close(() => resolve()));
  }

  async #handle(req, res) {
    req.socket.setNoDelay(true);
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const bodyBuffer = Buffer.concat(chunks);
    const url = new URL(req.url, 'http://fake');
    const record = {
      method: req.method,
      url: req.url,
      path: url.pathname,
      query: toQuery(url.searchParams),
      headers: req.headers,
      bodyBuffer,
      body: bodyBuffer.toString('utf8'),
    };
    try { record.json = JSON.parse(record.body); } catch { record.json = undefined; }
    this.requests.push(record);

    const route = this.routes.get(`${req.method} ${url.pathname}`);
    if (!route) {
      res.writeHead(404, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ error: `no route for ${req.method} ${url.pathname}` }));
      return;
    }
    let reply = route.replies[Math.min(route.next, route.replies.length - 1)];
    route.next += 1;
    if (typeof reply === 'function') reply = await reply(record);
    await this.#reply(res, reply || {});
  }

  async #reply(res, reply) {
    if (reply.hang) return;
    if (reply.delayMs) await sleep(reply.delayMs);
    const headers = { ...(reply.headers || {}) };
    const has = (name) => Object.keys(headers).some((h) => h.toLowerCase() === name);
    let pieces;
    if (reply.sse) {
      if (!has('content-type')) headers['content-type'] = 'text/event-stream';
      pieces = reply.sse.map((e) => (typeof e === 'string' || isPause(e) ? e : `data: ${JSON.stringify(e)}\n\n`));
    } else if (reply.ndjson) {
      if (!has('content-type')) headers['content-type'] = 'application/x-ndjson';
      pieces = reply.ndjson.map((e) => (isPause(e) ? e : `${typeof e === 'string' ? e : JSON.stringify(e)}\n`));
    } else if (reply.pieces) {
      pieces = reply.pieces;
    }
    if (!pieces) {
      let body = reply.body === undefined ? '' : reply.body;
      if (typeof body !== 'string' && !Buffer.isBuffer(body)) {
        if (!has('content-type')) headers['content-type'] = 'application/json';
        body = JSON.stringify(body);
      }
      res.writeHead(reply.status || 200, headers);
      if (reply.closeMidBody) {
        await write(res, Buffer.from(body).subarray(0, Math.floor(Buffer.byteLength(body) / 2)));
        res.socket.destroy();
        return;
      }
      res.end(body);
      return;
    }
    res.writeHead(reply.status || 200, headers);
    res.flushHeaders();
    for (let i = 0; i < pieces.length; i += 1) {
      const piece = pieces[i];
      if (isPause(piece)) {
        await sleep(piece.pauseMs);
        continue;
      }
      if (i > 0 && reply.pauseMs) await sleep(reply.pauseMs);
      await write(res, piece);
    }
    if (reply.closeMidBody) res.socket.destroy();
    else res.end();
  }
}

function isPause(piece) {
  return piece !== null && typeof piece === 'object' && !Buffer.isBuffer(piece) && typeof piece.pauseMs === 'number'
    && Object.keys(piece).length === 1;
}

// Resolves once the piece has been handed to the socket.
function write(res, piece) {
  return new Promise((resolve, reject) => res.write(piece, (err) => (err ? reject(err) : resolve())));
}

// Starts `fake` before the file's tests and stops it after them; with `clear`, its record of
// requests is emptied before each test.
function serveDuringTests(fake, { clear = true } = {}) {
  const test = require('node:test');
  test.before(async () => {
    await fake.start();
  });
  test.after(() => fake.stop());
  if (clear) {
    test.beforeEach(() => {
      fake.requests.length = 0;
    });
  }
}

module.exports = { FakeServer, serveDuringTests, testCertificates };
