'use strict';
// A loopback WebSocket server over TLS (the test certificate of fake-server.js), for realtime
// session tests. It records each upgrade request and every message the client sends, and lets a
// test close a connection from the server side.
//
//   const fake = new WebSocketFake();                 // or new WebSocketFake({ refuse: 401 })
//   const base = await fake.start();                  // 'wss://127.0.0.1:<port>'
//   const conn = await fake.nextConnection();         // { url, headers, messages, closed, close(code) }
//   await conn.waitForMessages(2);                    // parsed JSON of each text message
//   conn.close(1000);                                 // the server's close frame, then the socket ends
//   await fake.stop();
const https = require('node:https');
const crypto = require('node:crypto');
const { testCertificates } = require('./fake-server');

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

// Decodes the frames at the front of `buffer`; returns the frames and the unused rest.
function parseFrames(buffer) {
  const frames = [];
  let offset = 0;
  for (;;) {
    if (buffer.length - offset < 2) break;
    const b0 = buffer[offset];
    const b1 = buffer[offset + 1];
    let length = b1 & 0x7f;
    let header = 2;
    if (length === 126) {
      if (buffer.length - offset < 4) break;
      length = buffer.readUInt16BE(offset + 2);
      header = 4;
    } else if (length === 127) {
      if (buffer.length - offset < 10) break;
      length = Number(buffer.readBigUInt64BE(offset + 2));
      header = 10;
    }
    const masked = (b1 & 0x80) !== 0;
    const total = header + (masked ? 4 : 0) + length;
    if (buffer.length - offset < total) break;
    const payload = Buffer.from(buffer.subarray(offset + header + (masked ? 4 : 0), offset + total));
    if (masked) {
      const mask = buffer.subarray(offset + header, offset + header + 4);
      for (let i = 0; i < payload.length; i += 1) payload[i] ^= mask[i % 4];
    }
    frames.push({ fin: (b0 & 0x80) !== 0, opcode: b0 & 0x0f, masked, payload });
    offset += total;
  }
  return { frames, rest: buffer.subarray(offset) };
}

// An unmasked server frame.
function frame(opcode, payload = Buffer.alloc(0)) {
  const length = payload.length;
  let header;
  if (length < 126) {
    header = Buffer.from([0x80 | opcode, length]);
  } else if (length < 65536) {
    header = Buffer.alloc(4);
    header[0] = 0x80 | opcode;
    header[1] = 126;
    header.writeUInt16BE(length, 2);
  } else {
    header = Buffer.alloc(10);
    header[0] = 0x80 | opcode;
    header[1] = 127;
    header.writeBigUInt64BE(BigInt(length), 2);
  }
  return Buffer.concat([header, payload]);
}

function closePayload(code) {
  const payload = Buffer.alloc(2);
  payload.writeUInt16BE(code, 0);
  return payload;
}

class Connection {
  constructor(socket, request) {
    this.socket = socket;
    this.url = request.url;
    this.headers = request.headers;
    this.messages = []; // parsed JSON of text messages
    this.unmasked = 0; // client frames that came without a mask (a protocol fault)
    this.closeCode = undefined; // the code of the client's close frame
    this.waiters = [];
    this.closed = new Promise((resolve) => socket.once('close', resolve));
    let pending = Buffer.alloc(0);
    let fragments = [];
    socket.on('data', (data) => {
      const { frames, rest } = parseFrames(Buffer.concat([pending, data]));
      pending = rest;
      for (const f of frames) {
        if (!f.masked) this.unmasked += 1;
        if (f.opcode === 0x8) {
          this.closeCode = f.payload.length >= 2 ? f.payload.readUInt16BE(0) : undefined;
          if (!this.closeSent) socket.write(frame(0x8, f.payload.subarray(0, 2)));
          socket.end();
        } else if (f.opcode === 0x9) {
          socket.write(frame(0xa, f.payload));
        } else if (f.opcode === 0x1 || f.opcode === 0x0) {
          fragments.push(f.payload);
          if (f.fin) {
            this.messages.push(JSON.parse(Buffer.concat(fragments).toString('utf8')));
            fragments = [];
            this.#wake();
          }
        }
      }
    });
    socket.on('error', () => {});
  }

  // Resolves once `count` messages have arrived.
  waitForMessages(count) {
    if (this.messages.length >= count) return Promise.resolve(this.messages);
    return new Promise((resolve) => this.waiters.push({ count, resolve }));
  }

  #wake() {
    this.waiters = this.waiters.filter((w) => {
      if (this.messages.length < w.count) return true;
      w.resolve(this.messages);
      return false;
    });
  }

  // A text message from the server (the session reads and drops these).
  send(text) {
    this.socket.write(frame(0x1, Buffer.from(text)));
  }

  ping() {
    this.socket.write(frame(0x9, Buffer.from('are you there')));
  }

  // The server's close frame; the socket ends once the client has answered (or at once when
  // `abrupt`, without any close frame).
  close(code = 1000, { abrupt = false } = {}) {
    if (abrupt) {
      this.socket.destroy();
      return;
    }
    this.closeSent = true;
    this.socket.write(frame(0x8, closePayload(code)));
  }
}

class WebSocketFake {
  // `refuse`: answer every upgrade with this HTTP status instead.
  constructor({ refuse } = {}) {
    this.refuse = refuse;
    this.connections = [];
    this.upgrades = []; // { url, headers } of every upgrade request, refused ones included
    this.waiting = [];
  }

  async start() {
    const { key, cert, caPath } = testCertificates();
    this.caPath = caPath;
    this.server = https.createServer({ key, cert }, (req, res) => {
      res.writeHead(426, { 'content-type': 'text/plain' });
      res.end('upgrade required');
    });
    this.server.on('upgrade', (req, socket) => this.#upgrade(req, socket));
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(0, '127.0.0.1', resolve);
    });
    return this.url;
  }

  get url() {
    return `wss://127.0.0.1:${this.server.address().port}`;
  }

  // The next connection accepted (or one accepted already and not yet taken).
  nextConnection() {
    const taken = this.taken || 0;
    if (this.connections.length > taken) {
      this.taken = taken + 1;
      return Promise.resolve(this.connections[taken]);
    }
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  #upgrade(req, socket) {
    this.upgrades.push({ url: req.url, headers: req.headers });
    const key = req.headers['sec-websocket-key'];
    if (this.refuse || !key || req.headers['sec-websocket-version'] !== '13') {
      socket.end(`HTTP/1.1 ${this.refuse || 400} Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
      return;
    }
    const accept = crypto.createHash('sha1').update(key + GUID).digest('base64');
    socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
      + `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
    const connection = new Connection(socket, req);
    this.connections.push(connection);
    const waiter = this.waiting.shift();
    if (waiter) {
      this.taken = (this.taken || 0) + 1;
      waiter(connection);
    }
  }

  async stop() {
    for (const c of this.connections) c.socket.destroy();
    await new Promise((resolve) => this.server.close(() => resolve()));
  }
}

module.exports = { WebSocketFake };
